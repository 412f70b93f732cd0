// Files for the window tour: a six-page PDF, a PDF signed by a signer and a provider with long names, and a
// folder of three PDFs. Prints the tour's settings as one JSON line.
//   node window_tour_fixtures.mjs <folder>      (DRAVIK_TEST_PADES_BENCH names the signing tool)
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { makePdf } from './signing_fixture.mjs';
import { makePki, padesSign, pdfWithSignatureFields } from './verify_fixture.mjs';

const dir = process.argv[2];
const docs = path.join(dir, 'Belgeler');
const folder = path.join(docs, 'Toplu');
mkdirSync(folder, { recursive: true });
const pages = path.join(docs, 'alti-sayfa.pdf');
writeFileSync(pages, makePdf([[595, 842], [595, 842], [842, 595], [595, 842], [595, 842], [595, 842]]));
for (const n of ['1', '2', '3']) writeFileSync(path.join(folder, `${n}.pdf`), makePdf([[595, 842]]));
const pki = makePki(path.join(dir, 'pki'), 'uzun', 'Deneme Nitelikli Elektronik Sertifika Hizmet Sağlayıcısı', 'Ayşe Yılmaz Karaosmanoğlu Deneme Sertifika Sahibi');
const plain = path.join(dir, 'pki', 'imzasiz.pdf');
writeFileSync(plain, pdfWithSignatureFields([{ size: [595, 842], fields: [] }]));
const signed = path.join(docs, 'uzun-adli-imza.pdf');
padesSign(pki, plain, signed);
console.log(JSON.stringify({
  dir,
  files: { pages, signed, folder },
  names: { pages: 'alti-sayfa.pdf' },
  storage: {
    'zavi-ruzed.onboarding-seen.v1': '1',
    'zavi-ruzed.system-check-seen.v1': '1',
    'zavi-ruzed.recent-files.v1': JSON.stringify([pages, signed]),
  },
}));
