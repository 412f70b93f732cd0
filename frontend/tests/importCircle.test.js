// The page build has no import circle: every module of src/ starts after the modules it imports.
import { describe, expect, it } from 'vitest';
import { join, resolve } from 'node:path';
import { circleText, importCircles, importsOf, pageImportGraph } from './importGraph.js';

const SRC = resolve(import.meta.dirname, '../src');

describe('page import graph', () => {
  it('has no circle among the page sources', () => {
    const graph = pageImportGraph(SRC);
    // The reader must see the sources and their imports, or an empty graph would pass.
    expect(Object.keys(graph).length).toBeGreaterThan(100);
    expect(graph[join(SRC, 'signing/afterSign.js')]).toContain(join(SRC, 'signing/openDocument.js'));
    expect(importCircles(graph).map((c) => circleText(SRC, c))).toEqual([]);
  });

  it.each([
    ['static import', "import { a } from './b.js';", ['b.js']],
    ['import over several lines', "import {\n  a,\n  c,\n} from '../x/b.js';", ['../x/b.js']],
    ['re-export', "export { a } from './b.js';", ['b.js']],
    ['dynamic import', "const load = () => import('./b.js');", ['b.js']],
    ['side-effect import', "import './style.css';", ['style.css']],
    ['package import', "import React from 'react';", []],
  ])('reads the imports of a line: %s', (_name, text, want) => {
    const from = join(SRC, 'a/a.js');
    expect(importsOf(from, text)).toEqual(want.map((w) => resolve(SRC, 'a', w)));
  });

  it('finds a circle through a dynamic import, and none in a chain', () => {
    const circle = { a: ['b'], b: ['c'], c: ['a'], d: ['a'] };
    expect(importCircles(circle)).toEqual([['a', 'b', 'c']]);
    expect(importCircles({ a: ['b'], b: ['c'], c: [], d: ['a', 'c'] })).toEqual([]);
    const graph = {
      [join(SRC, 's.js')]: importsOf(join(SRC, 's.js'), "const l = () => import('./t.js');"),
      [join(SRC, 't.js')]: importsOf(join(SRC, 't.js'), "import { s } from './s.js';"),
    };
    expect(importCircles(graph).map((c) => circleText(SRC, c))).toEqual(['s.js -> t.js -> s.js']);
  });
});
