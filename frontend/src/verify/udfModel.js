// The UDF text model made safe to draw: every value from the file is clamped or filtered, and the number of
// blocks drawn is bounded.

export const BLOCK_BUDGET = 20000;

export function clamp(v, lo, hi, dflt) {
  if (typeof v !== 'number' || !Number.isFinite(v)) return dflt;
  return Math.min(hi, Math.max(lo, v));
}

export const colorOf = (c) => (typeof c === 'string' && /^#[0-9a-fA-F]{6}$/.test(c) ? c.toLowerCase() : null);

const FONTS = {
  serif: '"Times New Roman", Times, serif',
  sans: 'Arial, Helvetica, sans-serif',
  mono: '"Courier New", Courier, monospace',
};
export const fontOf = (f) => FONTS[f] ?? FONTS.serif;

const ALIGN = new Set(['left', 'center', 'right', 'justify']);
export const alignOf = (a) => (ALIGN.has(a) ? a : 'left');

export function runStyle(t) {
  const style = {
    fontWeight: t?.bold ? 700 : 400,
    fontStyle: t?.italic ? 'italic' : 'normal',
    textDecoration: t?.underline ? 'underline' : 'none',
    fontFamily: fontOf(t?.font),
    fontSize: `${clamp(t?.size_pt, 6, 72, 12)}pt`,
  };
  const color = colorOf(t?.color);
  const bg = colorOf(t?.background);
  if (color) style.color = color;
  if (bg) style.backgroundColor = bg;
  if (t?.script === 'super') style.verticalAlign = 'super';
  if (t?.script === 'sub') style.verticalAlign = 'sub';
  return style;
}

export function paragraphStyle(p) {
  const level = Math.round(clamp(p?.list?.level, 1, 9, 1));
  return {
    textAlign: alignOf(p?.align),
    marginLeft: `${clamp(p?.left_indent_pt, 0, 400, 0) + (p?.list ? (level - 1) * 18 : 0)}pt`,
    marginRight: `${clamp(p?.right_indent_pt, 0, 400, 0)}pt`,
    textIndent: `${clamp(p?.first_line_indent_pt, -400, 400, 0)}pt`,
  };
}

export function listMarker(list) {
  if (!list) return null;
  return list.numbered ? `${Math.round(clamp(list.number, 1, 99999, 1))}. ` : '• ';
}

const IMAGE_TYPES = new Set(['image/png', 'image/jpeg', 'image/gif']);
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

// A data URL and its size in points, or null when the image must not be drawn.
export function imageOf(img, sheetWidthPt) {
  if (!IMAGE_TYPES.has(img?.mime) || typeof img.data_base64 !== 'string' || !BASE64.test(img.data_base64)) return null;
  const out = { src: `data:${img.mime};base64,${img.data_base64}`, style: { maxWidth: `${sheetWidthPt}pt` } };
  if (img.width_pt != null) out.style.width = `${clamp(img.width_pt, 1, 2000, 1)}pt`;
  if (img.height_pt != null) out.style.height = `${clamp(img.height_pt, 1, 2000, 1)}pt`;
  return out;
}

export function omittedText(reason) {
  if (reason === 'TOO_LARGE') return '[Görsel gösterilemiyor: çok büyük]';
  if (reason === 'UNSUPPORTED_TYPE') return '[Görsel gösterilemiyor: desteklenmeyen tür]';
  return '[Görsel gösterilemiyor: okunamadı]';
}

export function sheetStyle(page) {
  const m = (v) => `${clamp(v, 0, 400, 42.5)}pt`;
  return {
    padding: `${m(page?.margin_top_pt)} ${m(page?.margin_right_pt)} ${m(page?.margin_bottom_pt)} ${m(page?.margin_left_pt)}`,
    maxWidth: `${page?.landscape ? 842 : 595}pt`,
  };
}

export function tableLayout(t) {
  return {
    bordered: !!t?.bordered,
    widths: (Array.isArray(t?.column_widths) ? t.column_widths : []).slice(0, 64).map((w) => clamp(w, 1, 100, 10)),
  };
}
export const valignOf = (v) => (v === 'middle' || v === 'bottom' ? v : 'top');
export const colspanOf = (c) => Math.round(clamp(c, 1, 64, 1));

// The blocks drawn within the budget: { header, body, footer, cut }.
export function budgeted(doc) {
  const list = (v) => (Array.isArray(v) ? v : []);
  let cut = false;
  const header = list(doc?.header);
  const footer = list(doc?.footer);
  if (header.length > BLOCK_BUDGET || footer.length > BLOCK_BUDGET) cut = true;
  const body = [];
  let left = BLOCK_BUDGET;
  for (const block of list(doc?.body)) {
    if (left <= 0) {
      cut = true;
      break;
    }
    if (block?.kind === 'table') {
      const rows = list(block.value?.rows);
      const cost = Math.max(1, rows.length);
      if (cost > left) {
        body.push({ ...block, value: { ...block.value, rows: rows.slice(0, left) } });
        cut = true;
        left = 0;
        break;
      }
      body.push(block);
      left -= cost;
    } else {
      body.push(block);
      left -= 1;
    }
  }
  return { header: header.slice(0, BLOCK_BUDGET), body, footer: footer.slice(0, BLOCK_BUDGET), cut };
}

export const UDF_WARNINGS = Object.freeze({
  UNREFERENCED_TEXT: 'Dosyada, belgede gösterilmeyen ek metin var.',
  IMAGE_OMITTED: 'Bazı görseller gösterilemedi.',
  BACKGROUND_IMAGE_NOT_SHOWN: 'Arka plan görseli gösterilmez.',
  PAGE_NUMBER_NOT_SHOWN: 'Sayfa numarası gösterilmez.',
  NESTED_TABLE_NOT_SHOWN: 'Hücre içindeki tablo gösterilmez.',
  UNKNOWN_ELEMENT_SKIPPED: 'Tanınmayan bazı öğeler gösterilmedi.',
  PROPERTIES_UNREADABLE: 'Belge özellikleri okunamadı.',
  TABLE_CELLS_DROPPED: 'Bir tablo satırındaki bazı hücreler gösterilmedi.',
  OFFSET_UNREADABLE: 'Bazı metin parçaları okunamadı ve gösterilmedi.',
  TEXT_TRUNCATED: 'Belge çok uzun; metnin devamı gösterilmedi.',
  VIEW_TRUNCATED: 'Belge çok uzun; yalnız baş bölümü gösterildi.',
  IMAGE_COVERS_TEXT: 'Bir görselin yerinde, ekranda gösterilmeyen metin var.',
});
