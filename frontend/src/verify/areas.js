// Signature areas on the viewer's pages: the "Sig" widgets as fractions of the page, and which signature
// (or all of them) each area stands for.
import { badge, isTimestamp } from './report.js';

const HIDDEN_FLAG = 2;

// One page: its annotations and its viewport at scale 1 (with convertToViewportRectangle).
export function pageAreas(annotations, viewport) {
  const out = [];
  for (const a of annotations ?? []) {
    if (a?.fieldType !== 'Sig' || a.hidden || (a.annotationFlags ?? 0) & HIDDEN_FLAG) continue;
    if (!Array.isArray(a.rect) || a.rect.length !== 4 || !a.rect.every((n) => typeof n === 'number' && Number.isFinite(n))) continue;
    const [x1, y1, x2, y2] = viewport.convertToViewportRectangle(a.rect);
    const x = Math.min(x1, x2);
    const y = Math.min(y1, y2);
    const w = Math.abs(x2 - x1) / viewport.width;
    const h = Math.abs(y2 - y1) / viewport.height;
    if (w > 0 && h > 0) out.push({ x: x / viewport.width, y: y / viewport.height, w, h, name: a.fieldName ?? null });
  }
  return out;
}

// areasPerPage: one list per page. Answers per page the areas with target (index or 'all'), tone and name.
export function assignAreas(areasPerPage, report) {
  const sigs = (Array.isArray(report?.signatures) ? report.signatures : []).map((s, index) => ({ s, index })).filter(({ s }) => !isTimestamp(s));
  const total = areasPerPage.reduce((n, l) => n + l.length, 0);
  const matched = total > 0 && total === sigs.length;
  let k = 0;
  return areasPerPage.map((list) =>
    list.map((area) => {
      if (!matched) return { ...area, target: 'all', tone: 'neutral', label: 'Zozo alanı, ayrıntıları göster' };
      const { s, index } = sigs[k++];
      return { ...area, target: index, tone: badge(s.verdict, s.assurance).tone, label: `Zozo ${index + 1}, ayrıntıları göster` };
    }),
  );
}
