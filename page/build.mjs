// Builds the one page the backend serves: the modules of src/ bundled into a
// single closure, inlined with the style sheet into index.html.
import { build } from 'esbuild';
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const out = resolve(process.argv[2] || resolve(here, 'dist/index.html'));

const result = await build({
  entryPoints: [resolve(here, 'src/app/main.js')],
  bundle: true,
  format: 'iife',
  target: 'es2022',
  charset: 'utf8',
  minify: true,
  legalComments: 'none',
  write: false,
});
const script = result.outputFiles[0].text.trim();
const style = readFileSync(resolve(here, 'style.css'), 'utf8');
const shell = readFileSync(resolve(here, 'index.html'), 'utf8');

for (const [name, text] of [['script', script], ['style', style]]) {
  if (/<\/(script|style)/i.test(text)) throw new Error(`${name} would close its own element`);
}
const parts = shell.split(/<!--(STYLE|SCRIPT)-->/);
if (parts.length !== 5) throw new Error('index.html needs one <!--STYLE--> and one <!--SCRIPT--> mark');
const html = parts[0] + '<style>' + style + '</style>' + parts[2] + '<script>' + script + '</script>' + parts[4];

mkdirSync(dirname(out), { recursive: true });
writeFileSync(out, html);
console.log(`page: ${Buffer.byteLength(html)} bytes -> ${out}`);
