#!/usr/bin/env node
// Fails when the page's modules import each other in a circle, or when an
// import points up the page's layers: dependencies point one way (the
// start-up above the features, the features above core/), so any module can
// be read, tested and moved without the ones above it.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const src = resolve(dirname(fileURLToPath(import.meta.url)), '../page/src');

function modules(dir) {
  return readdirSync(dir).flatMap((n) => {
    const p = join(dir, n);
    return statSync(p).isDirectory() ? modules(p) : n.endsWith('.js') ? [p] : [];
  });
}

// The page's folders from the bottom up (ARCHITECTURE.md says why). A module
// imports from its own folder and from the rows below its own; the features
// that share a row never import each other: they meet in app/wiring.js.
const LAYERS = [
  ['core'],
  ['moon'],
  ['log'],
  ['files'],
  ['calllist', 'wsjtx', 'rig', 'rotor', 'keyer'],
  ['app'],
];
const rowOf = new Map(LAYERS.flatMap((row, i) => row.map((f) => [f, i])));
const folderOf = (p) => relative(src, p).split(/[\\/]/)[0];

const graph = new Map();
for (const file of modules(src)) {
  const text = readFileSync(file, 'utf8');
  const deps = [];
  for (const m of text.matchAll(/^\s*(?:import|export)\b[^'"]*?from\s*['"](\.{1,2}\/[^'"]+)['"]|^\s*import\s*['"](\.{1,2}\/[^'"]+)['"]/gm)) {
    deps.push(resolve(dirname(file), m[1] || m[2]));
  }
  graph.set(file, deps);
}

// Tarjan's strongly connected components: every component of more than one
// module (or a module importing itself) is a circle.
let index = 0;
const idx = new Map(), low = new Map(), stack = [], on = new Set(), circles = [];
function visit(v) {
  idx.set(v, index); low.set(v, index); index++;
  stack.push(v); on.add(v);
  for (const w of graph.get(v) || []) {
    if (!graph.has(w)) continue;
    if (!idx.has(w)) { visit(w); low.set(v, Math.min(low.get(v), low.get(w))); }
    else if (on.has(w)) low.set(v, Math.min(low.get(v), idx.get(w)));
  }
  if (low.get(v) === idx.get(v)) {
    const comp = [];
    let w;
    do { w = stack.pop(); on.delete(w); comp.push(w); } while (w !== v);
    if (comp.length > 1 || (graph.get(v) || []).includes(v)) circles.push(comp);
  }
}
for (const v of graph.keys()) if (!idx.has(v)) visit(v);

const name = (p) => relative(src, p);

const upward = [];
for (const [file, deps] of graph) {
  const from = folderOf(file);
  for (const dep of deps) {
    const to = folderOf(dep);
    if (to === from) continue;
    if (!rowOf.has(from) || !rowOf.has(to)) upward.push(`${name(file)} → ${name(dep)} (a folder missing from LAYERS)`);
    else if (rowOf.get(to) >= rowOf.get(from)) upward.push(`${name(file)} → ${name(dep)} (${to} is not below ${from})`);
  }
}
if (upward.length) {
  console.error(`imports against the layers in page/src (${upward.length}):`);
  for (const u of upward) console.error('  ' + u);
}
if (circles.length) {
  console.error(`import circles in page/src (${circles.length}):`);
  for (const c of circles) {
    // Show one concrete path round the circle, not just its members.
    // The shortest one back to where it starts (breadth first), so every
    // arrow printed is an import that exists.
    const inC = new Set(c);
    const start = c[c.length - 1];
    const from = new Map([[start, null]]);
    const queue = [start];
    let last = null;
    while (queue.length && !last) {
      const cur = queue.shift();
      for (const w of graph.get(cur)) {
        if (w === start) { last = cur; break; }
        if (inC.has(w) && !from.has(w)) { from.set(w, cur); queue.push(w); }
      }
    }
    const path = [];
    for (let v = last; v != null; v = from.get(v)) path.unshift(v);
    console.error(`  ${[...path, start].map(name).join(' → ')}   (members: ${c.map(name).sort().join(', ')})`);
  }
  process.exit(1);
}
if (upward.length) process.exit(1);
console.log(`page/src: ${graph.size} modules in ${LAYERS.length} layers, no import circles, none upward`);
