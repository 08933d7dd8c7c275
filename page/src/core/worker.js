// Work done in a worker of its own, so that the page's thread only hands
// over the arguments and takes the answer: encoding, parsing and sending
// megabytes of text would otherwise hold the key the operator presses in
// that moment.
//
// `jobs`: the jobs by name, and `helpers` the functions they call. Each is a
// function declaration that uses only its arguments, the browser's globals
// and the other functions given here: they reach the worker as their own
// source text. A job's answer, or its error's message and `status`, is what
// the structured clone carries back. A page that has no workers (opened as a
// file, or refused them) runs the jobs itself.
export function worker(jobs, helpers = []) {
  let w,
    seq = 0;
  const waiting = new Map();
  const make = () => {
    if (w !== undefined) return w;
    w = null;
    try {
      // The functions keep the names they have in this bundle (shortened, in
      // the built page): so they still find each other in the worker.
      const fns = [...helpers, ...Object.values(jobs)];
      const src =
        fns.map(String).join('\n') +
        '\nconst __jobs = {' +
        Object.entries(jobs)
          .map(([k, f]) => JSON.stringify(k) + ': ' + f.name)
          .join(', ') +
        '};\n' +
        `onmessage = async ({ data: [id, name, args] }) => {
          try {
            postMessage([id, true, await __jobs[name](...args)]);
          } catch (e) {
            postMessage([id, false, { message: String(e?.message ?? e), status: e?.status }]);
          }
        };`;
      w = new Worker(URL.createObjectURL(new Blob([src], { type: 'text/javascript' })));
      w.onmessage = ({ data: [id, ok, v] }) => {
        const p = waiting.get(id);
        waiting.delete(id);
        if (!p) return;
        if (ok) p.res(v);
        else p.rej(Object.assign(new Error(v.message), { status: v.status }));
      };
      // A worker that failed (one the page's rules refused to load, say)
      // answers nothing more: what waits for it failed too, and the jobs
      // after it run on the page.
      w.onerror = () => {
        w = null;
        for (const { rej } of waiting.values()) rej(new Error('worker'));
        waiting.clear();
      };
    } catch {
      w = null;
    }
    return w;
  };
  return (name, ...args) => {
    const wk = make();
    if (!wk) return (async () => jobs[name](...args))();
    return new Promise((res, rej) => {
      const id = ++seq;
      waiting.set(id, { res, rej });
      wk.postMessage([id, name, args]);
    });
  };
}
