// Turning a command's rejection value into the text a screen shows.

export const GENERIC_FAILURE = 'İşlem tamamlanamadı. Lütfen tekrar deneyin.';

const asText = (v) => {
  if (v == null) return '';
  if (typeof v === 'string') return v;
  if (v instanceof Error) return v.message;
  try {
    return String(v);
  } catch {
    return '';
  }
};

export const failureText = (value, fallback) => (typeof value === 'string' && value.trim() !== '' ? value : fallback);
export const failureTextConverted = (value, fallback) => asText(value) || fallback;
export const failureTextObject = (value) =>
  value && typeof value === 'object' && typeof value.message_tr === 'string' && value.message_tr !== ''
    ? value.message_tr
    : GENERIC_FAILURE;
export const failureTextPrefixed = (lead, value) => lead + asText(value);
export function failureTextPattern(value, patterns) {
  const text = asText(value);
  for (const [pattern, shown] of patterns) if (pattern.test(text)) return shown;
  return text || GENERIC_FAILURE;
}
