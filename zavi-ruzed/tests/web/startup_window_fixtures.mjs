// The files the window test hands the program on its command line, as a file manager does: a two-page PDF and
// a detached CAdES signature made by openssl cms beside its content. Prints DOCUMENT=, SIGNATURE= and ORIGINAL=
// (the signed content) lines.
//   node startup_window_fixtures.mjs <folder>
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { cadesSign, makePki, pdfWithSignatureFields } from './verify_fixture.mjs';

const dir = process.argv[2];
const docs = path.join(dir, 'Gelen Belgeler');
mkdirSync(docs, { recursive: true });
const document = path.join(docs, 'sözleşme taslağı.pdf');
writeFileSync(document, pdfWithSignatureFields([{ size: [595, 842], fields: [] }, { size: [595, 842], fields: [] }]));
const content = path.join(docs, 'tutanak.txt');
const signature = `${content}.p7s`;
writeFileSync(content, 'Toplantı tutanağı\n');
cadesSign(makePki(path.join(dir, 'pki'), 'deneme', 'Deneme Kök', 'Ayşe Yılmaz'), content, signature);
process.stdout.write(`DOCUMENT=${document}\nSIGNATURE=${signature}\nORIGINAL=${content}\n`);
