// The page's one kind of registry: named lists of functions. The module that
// has something to tell (or to ask) owns the registry and runs it; the
// wiring (app/wiring.js) adds the listeners at start-up, in one place. No
// module adds itself to a registry when it is imported.
export function hooks(...names) {
  const lists = new Map(names.map((n) => [n, []]));
  const list = (name) => {
    const l = lists.get(name);
    if (!l) throw new Error('no hook "' + name + '"');
    return l;
  };
  return {
    on(name, fn) {
      list(name).push(fn);
    },
    run(name, ...args) {
      for (const f of list(name)) f(...args);
    },
    // Whether any listener answers yes.
    any(name, ...args) {
      return list(name).some((f) => f(...args));
    },
    // The first answer that is not undefined (undefined when none answers).
    ask(name, ...args) {
      for (const f of list(name)) {
        const v = f(...args);
        if (v !== undefined) return v;
      }
      return undefined;
    },
  };
}
