// Pure geometry of the signing screen: zoom, page fractions, field placement, canvas scale.

export const ZOOM_MIN = 0.1;
export const ZOOM_MAX = 8;
export const DEFAULT_FIELD = Object.freeze({ w: 0.3, h: 0.08 });
export const MIN_SIDE = 0.01;
export const CLICK_SLOP_PX = 4;
export const CANVAS_SIDE_MAX = 8192;
export const CANVAS_PIXELS_MAX = 24 * 1024 * 1024;

const finite = (n, fallback) => (typeof n === 'number' && Number.isFinite(n) ? n : fallback);
export const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
export const clampZoom = (z) => clamp(finite(z, 1), ZOOM_MIN, ZOOM_MAX);
export const clampPage = (n, count) => (count <= 0 ? 0 : clamp(Math.trunc(finite(n, 0)), 0, count - 1));

// Keeps a fraction rectangle inside the page: 0 ≤ x, y; w ≤ 1 − x; h ≤ 1 − y.
export function insidePage(r) {
  const w = clamp(finite(r.w, 0), 0, 1);
  const h = clamp(finite(r.h, 0), 0, 1);
  return { x: clamp(finite(r.x, 0), 0, 1 - w), y: clamp(finite(r.y, 0), 0, 1 - h), w, h };
}

// A click (no drag) centres a default-size field on the point, pushed inside the page.
export const clickField = (fx, fy) => insidePage({ x: fx - DEFAULT_FIELD.w / 2, y: fy - DEFAULT_FIELD.h / 2, ...DEFAULT_FIELD });

// The band between two points in page fractions, or none when either side is under 1 % of the page.
export function bandField(ax, ay, bx, by) {
  const x = clamp(Math.min(ax, bx), 0, 1);
  const y = clamp(Math.min(ay, by), 0, 1);
  const w = clamp(Math.max(ax, bx), 0, 1) - x;
  const h = clamp(Math.max(ay, by), 0, 1) - y;
  if (w < MIN_SIDE || h < MIN_SIDE) return null;
  return { x, y, w, h };
}

export const isClick = (dxPx, dyPx) => Math.abs(dxPx) <= CLICK_SLOP_PX && Math.abs(dyPx) <= CLICK_SLOP_PX;

// Moves a field to a new top-left corner, kept inside the page.
export const movedTo = (r, x, y) => insidePage({ ...r, x, y });

// Drags the edges named by a handle ("nw", "n", "ne", "e", "se", "s", "sw", "w") to a point;
// every edge stays inside the page and each side keeps at least 1 % of it.
export function resized(r, handle, px, py) {
  let left = r.x;
  let top = r.y;
  let right = r.x + r.w;
  let bottom = r.y + r.h;
  if (handle.includes('w')) left = clamp(px, 0, right - MIN_SIDE);
  if (handle.includes('e')) right = clamp(px, left + MIN_SIDE, 1);
  if (handle.includes('n')) top = clamp(py, 0, bottom - MIN_SIDE);
  if (handle.includes('s')) bottom = clamp(py, top + MIN_SIDE, 1);
  return { x: left, y: top, w: right - left, h: bottom - top };
}

// The right or bottom edge moved by a delta in fractions (Alt+arrows).
export function grown(r, dw, dh) {
  const w = clamp(r.w + dw, MIN_SIDE, 1 - r.x);
  const h = clamp(r.h + dh, MIN_SIDE, 1 - r.y);
  return { ...r, w, h };
}

export const percent = (f) => '%' + Math.round(f * 100);
export const positionText = (r) => `Alan konumu: soldan ${percent(r.x)}, üstten ${percent(r.y)}`;
export const sizeText = (r) => `Alan boyutu: genişlik ${percent(r.w)}, yükseklik ${percent(r.h)}`;

const quarterTurned = (rotate) => {
  const r = ((Math.trunc(finite(rotate, 0)) % 360) + 360) % 360;
  return r === 90 || r === 270;
};

// The box size in points of a field: fraction × page box, the box's sides swapped on quarter-turned pages.
export function boxSizePt(fraction, geom) {
  const pw = quarterTurned(geom.rotate) ? geom.hm : geom.wm;
  const ph = quarterTurned(geom.rotate) ? geom.wm : geom.hm;
  return { widthPt: fraction.w * pw, heightPt: fraction.h * ph };
}

// Drawing scale of a page canvas: zoom × device pixel ratio, bounded per side and per page area.
export function renderScale(width, height, zoom, dpr) {
  let scale = zoom * (dpr > 0 ? dpr : 1);
  scale = Math.min(scale, CANVAS_SIDE_MAX / width, CANVAS_SIDE_MAX / height);
  if (width * height * scale * scale > CANVAS_PIXELS_MAX) scale = Math.sqrt(CANVAS_PIXELS_MAX / (width * height));
  return Math.max(0.01, scale);
}

// Ctrl+wheel: e^(−d × 0.01) with d clamped to ±40 and the factor to 1/1.25…1.25.
export function wheelZoomFactor(deltaY) {
  const d = clamp(finite(deltaY, 0), -40, 40);
  return clamp(Math.exp(-d * 0.01), 1 / 1.25, 1.25);
}

// The page list that PDF.js read must match the core's, page by page, by object reference.
export function samePageStructure(corePages, viewerRefs) {
  if (corePages.length !== viewerRefs.length) return false;
  return corePages.every((p, i) => p.obj != null && viewerRefs[i] != null && p.obj.num === viewerRefs[i].num && p.obj.gen === viewerRefs[i].gen);
}

// A page number typed by the user: n goes to page n − 1, clamped; anything else changes nothing.
export function typedPage(text, count) {
  const t = String(text).trim();
  if (!/^\d+$/.test(t)) return null;
  return clampPage(Number(t) - 1, count);
}

const ARROWS = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

// Where an arrow key puts a rectangle: moved one pixel (ten with Shift) inside the page, or resized with Alt;
// null for any other key and for Ctrl/Meta combinations.
export function keyNudged(e, rect, widthPx, heightPx) {
  const arrow = ARROWS[e.key];
  if (!arrow || e.ctrlKey || e.metaKey) return null;
  const step = e.shiftKey ? 10 : 1;
  const dx = (arrow[0] * step) / widthPx;
  const dy = (arrow[1] * step) / heightPx;
  return e.altKey ? grown(rect, dx, dy) : insidePage(movedTo(rect, rect.x + dx, rect.y + dy));
}
