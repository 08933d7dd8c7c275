// Runs fn in a task of its own right after the current one. A message, not a
// timer: a window in the background has its timers slowed to once a minute.
export const nextTask = (() => {
  let fns = [];
  const ch = typeof MessageChannel === 'function' ? new MessageChannel() : null;
  if (ch)
    ch.port1.onmessage = () => {
      const f = fns;
      fns = [];
      for (const g of f) g();
    };
  // Under node (the unit tests) an open port would keep the process alive.
  ch?.port1.unref?.();
  return (fn) => {
    if (!ch) return queueMicrotask(fn);
    fns.push(fn);
    ch.port2.postMessage(0);
  };
})();
