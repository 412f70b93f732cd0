// The import graph of the page sources, read from their import and export lines (static and dynamic), and the
// circles in it: a circle makes the order in which modules start up depend on which one a page loads first.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';

const SOURCE = /\.(js|jsx)$/;
const SPECIFIERS = [
  /\b(?:import|export)\s[^'"`;]*?\bfrom\s*['"]([^'"]+)['"]/g,
  /\bimport\s*['"]([^'"]+)['"]/g,
  /\bimport\(\s*['"]([^'"]+)['"]\s*\)/g,
];

export function sourceFiles(root) {
  const out = [];
  for (const name of readdirSync(root)) {
    const path = join(root, name);
    if (statSync(path).isDirectory()) out.push(...sourceFiles(path));
    else if (SOURCE.test(name)) out.push(path);
  }
  return out;
}

// The relative imports of one file's text, resolved against its folder; package imports are left out.
export function importsOf(path, text) {
  const found = new Set();
  for (const re of SPECIFIERS) {
    for (const m of text.matchAll(re)) if (m[1].startsWith('.')) found.add(resolve(dirname(path), m[1]));
  }
  return [...found];
}

// Every circle of the graph {file: [imported files]}, each once, as the list of its files from the first met.
export function importCircles(graph) {
  const circles = [];
  const state = new Map();
  const stack = [];
  const visit = (file) => {
    state.set(file, 'open');
    stack.push(file);
    for (const next of graph[file] ?? []) {
      if (!(next in graph)) continue;
      if (state.get(next) === 'open') circles.push(stack.slice(stack.indexOf(next)));
      else if (!state.has(next)) visit(next);
    }
    stack.pop();
    state.set(file, 'done');
  };
  for (const file of Object.keys(graph).sort()) if (!state.has(file)) visit(file);
  return circles;
}

export function pageImportGraph(root) {
  const graph = {};
  for (const path of sourceFiles(root)) graph[path] = importsOf(path, readFileSync(path, 'utf8'));
  return graph;
}

export const circleText = (root, circle) => [...circle, circle[0]].map((f) => relative(root, f)).join(' -> ');
