// The verification screen's intro names every kind of file the core verifies: the kinds its own hint for a file of
// unknown kind lists, so the screen never turns the user away from a format the program takes.
import { expect, test } from 'vitest';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { VERIFY_TEXTS } from '../src/verify/texts.js';

const dispatch = readFileSync(path.join(import.meta.dirname, '../../qes-core/src/verify/dispatch.h'), 'utf8');
// The C++ literal, its adjacent pieces joined.
const coreHint = [...dispatch.match(/kUnknownFormatNote =([\s\S]*?);/)[1].matchAll(/"([^"]*)"/g)].map((m) => m[1]).join('');
// The core's hint writes a kind's name before its extensions; the intro writes e-Yazışma as EYP.
const SAME_KIND = { 'e-Yazışma': 'EYP', paketi: 'e-Defter paketi' };
const kindsOfHint = ['PDF', ...[...coreHint.matchAll(/([\p{L}-]+) \(\./gu)].map((m) => SAME_KIND[m[1]] ?? m[1])];
const introKinds = VERIFY_TEXTS.intro.match(/\(([^)]*)\)/)[1].split(', ');

test('the intro names each kind the core verifies', () => {
  expect(kindsOfHint).toEqual(expect.arrayContaining(['CAdES', 'XAdES', 'ASiC', 'EYP', 'UDF', 'e-Defter paketi']));
  for (const kind of kindsOfHint) expect(introKinds, kind).toContain(kind);
});
