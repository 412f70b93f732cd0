// The text of a file the program was handed (on its command line) and could not open: the user chose it outside
// the window, so the text names it before the reason, as the core's own texts name a file ("x" dosyası …).
export function unopenedFileText(name, reason) {
  const quoted = `"${name}"`;
  return reason.includes(quoted) ? reason : `${quoted} dosyası açılamadı: ${reason}`;
}

// Several such files: one line each (the screens keep the line breaks), so that no name runs into the reason
// of the file before it.
export const unopenedFilesText = (texts) => texts.join('\n');
