// The text of a file the program was handed (on its command line) and could not open: the user chose it outside
// the window, so the text names it before the reason, as the core's own texts name a file ("x" dosyası …).
export function unopenedFileText(name, reason) {
  const quoted = `"${name}"`;
  return reason.includes(quoted) ? reason : `${quoted} dosyası açılamadı: ${reason}`;
}
