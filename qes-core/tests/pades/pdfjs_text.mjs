// The text of every page of a PDF as the program's own viewer (pdfjs-dist, headless in Node) extracts it.
// Usage: node pdfjs_text.mjs <pdfjs module> <input.pdf> <output.txt>
import { readFileSync, writeFileSync } from "node:fs";
import { pathToFileURL } from "node:url";

const [, , modulePath, input, output] = process.argv;
const pdfjs = await import(pathToFileURL(modulePath).href);
const data = new Uint8Array(readFileSync(input));
const doc = await pdfjs.getDocument({ data, isEvalSupported: false, disableFontFace: true, verbosity: 0 }).promise;
let text = `pages ${doc.numPages}\n`;
for (let i = 1; i <= doc.numPages; ++i) {
  const page = await doc.getPage(i);
  const content = await page.getTextContent();
  text += `page ${i}: ${content.items.map((item) => item.str).join(" ")}\n`;
}
writeFileSync(output, text);
