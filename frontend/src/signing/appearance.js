// The appearance policy as the page keeps it, and the rules it passes before it leaves the page.
import { invokeCommand } from '../bridge/ipc.js';

export const LAYOUTS = Object.freeze([
  ['image-left', 'Sol (varsayılan)'],
  ['image-right', 'Sağ'],
  ['image-top', 'Üst'],
  ['image-bottom', 'Alt'],
]);
export const FONT_SIZES = Object.freeze([6, 7, 8, 9, 10, 11, 12, 14, 16]);
export const RATIO_MIN = 10;
export const RATIO_MAX = 70;
export const PANEL_PREVIEW_PT = Object.freeze({ widthPt: 200, heightPt: 80 });
export const LOGO_SIDE_MAX = 256;
export const LEGAL_PREVIEW_HINT =
  'Önizlemede bu ibare yok: seçili bir nitelikli sertifika, zinciri güvenilen bir köke ulaştığında basılır.';
export const LEGAL_LINE = 'Bu belge, 5070 sayılı Elektronik Zozo Kanunu\'na göre güvenli elektronik imza ile imzalanmıştır.';

export const defaultPolicy = () => ({
  text_lines: [],
  layout: 'image-left',
  image_ratio: 40,
  border: true,
  show_emblem: true,
  show_legal_note: true,
});

export const clampRatio = (v) => {
  const n = Math.round(Number(v));
  return Number.isFinite(n) ? Math.min(RATIO_MAX, Math.max(RATIO_MIN, n)) : RATIO_MIN;
};

// The Turkish name of a text line's content, for its checkbox and the template sketch.
export const LINE_NAMES = Object.freeze({ signer_name: 'İmzacı Adı', issuer: 'ESHS Sağlayıcı', sign_time: 'Zozo Tarihi', reason: 'Sebep', location: 'Konum' });

// A custom line is named by its own text; a certificate line by what it shows; an unknown key by itself.
export function lineLabel(line) {
  if (line?.source === 'custom' && line.custom_value) return `Metin: "${line.custom_value}"`;
  return LINE_NAMES[line?.key] ?? String(line?.key ?? '');
}

const isEmail = (line) => typeof line?.key === 'string' && line.key.toLowerCase() === 'email';

// Every policy that leaves the page: no "email" line in any letter case, unset optional texts left out.
export function policyForWire(policy) {
  const out = { ...policy, text_lines: (policy.text_lines ?? []).filter((l) => !isEmail(l)) };
  for (const k of ['title', 'heading', 'image_ref', 'font_size_pt']) if (out[k] == null || out[k] === '') delete out[k];
  return out;
}

// The signed stamp carries the legal note only for a certificate that the core found entitled to it (a
// qualified certificate whose chain reaches a trusted root); the preview follows the same verdict, so without
// a chosen certificate, or with one the core did not clear, it shows no legal note.
export const previewShowsLegalNote = (policy, cert) => policy?.show_legal_note !== false && cert?.stamp_legal_note === true;

export function previewPolicy(policy, cert) {
  const out = policyForWire(policy);
  if (!previewShowsLegalNote(policy, cert)) out.show_legal_note = false;
  return out;
}

export const previewSigner = (cert) => (cert ? { common_name: cert.subject_cn, issuer_common_name: cert.issuer_cn } : undefined);

export function layoutChange(policy, layout) {
  const next = { ...policy, layout };
  if (layout === 'image-top' || layout === 'image-bottom') next.image_ratio = 50;
  return next;
}

export const visibleTextLines = (policy) => (policy.text_lines ?? []).filter((l) => !isEmail(l));

// The size an uploaded image is drawn at: longer side at most 256, never enlarged, each side at least 1.
export function logoSize(width, height) {
  const longer = Math.max(width, height);
  if (longer <= LOGO_SIDE_MAX) return { width, height };
  const f = LOGO_SIDE_MAX / longer;
  return { width: Math.max(1, Math.round(width * f)), height: Math.max(1, Math.round(height * f)) };
}

export function requestPreview(policy, box, cert) {
  const args = { policy: previewPolicy(policy, cert), widthPt: box.widthPt, heightPt: box.heightPt };
  const signer = previewSigner(cert);
  if (signer) args.signer = signer;
  return invokeCommand('preview_appearance', args);
}

export const UPLOAD_FAILED = 'Görsel yüklenemedi. PNG veya JPG deneyin.';

// Decodes a chosen file, scales it down to 256 px on its longer side and stores it as PNG; answers the image reference.
export async function uploadLogo(file) {
  const bitmap = await createImageBitmap(file);
  const { width, height } = logoSize(bitmap.width, bitmap.height);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('2D çizim bağlamı oluşturulamadı');
  ctx.drawImage(bitmap, 0, 0, width, height);
  bitmap.close?.();
  const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (!blob) throw new Error("Görsel PNG'ye kodlanamadı");
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return invokeCommand('store_signature_logo', { pngBase64: btoa(binary) });
}
