// PDF.js, imported when the first document opens; it renders in a web worker from its embedded asset.
// Script evaluation and XFA stay off: a document never runs code in the page.
let pdfjs = null;

export async function pdfLib() {
  if (!pdfjs) {
    const [lib, worker] = await Promise.all([import('pdfjs-dist'), import('pdfjs-dist/build/pdf.worker.min.mjs?url')]);
    lib.GlobalWorkerOptions.workerSrc = worker.default;
    pdfjs = lib;
  }
  return pdfjs;
}

// Opens a copy of the bytes (the worker takes ownership of what it gets).
export async function loadPdf(bytes) {
  const lib = await pdfLib();
  const task = lib.getDocument({ data: bytes.slice(), isEvalSupported: false, enableXfa: false, disableFontFace: false, useSystemFonts: false, stopAtErrors: false });
  return task;
}

// Per page: its size at scale 1, its object reference and its signature widgets.
export async function readPages(doc) {
  const out = [];
  for (let i = 1; i <= doc.numPages; i++) {
    const page = await doc.getPage(i);
    const vp = page.getViewport({ scale: 1 });
    let widgets = [];
    try {
      widgets = (await page.getAnnotations()).filter((a) => a.subtype === 'Widget' && a.fieldType === 'Sig');
    } catch {
      widgets = [];
    }
    out.push({ page, width: vp.width, height: vp.height, ref: page.ref ? { num: page.ref.num, gen: page.ref.gen } : null, widgets });
  }
  return out;
}
