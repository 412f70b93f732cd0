// What a signing record of this computer's audit log means to the user: a finished signature, a failure with
// its reason in Turkish, or a step of a mobile signature on its way (the request sent, the signature received),
// which is neither. The log keeps codes; the list shows their texts, and a reason it has no text for as it stands.
const OPERATORS = { TURKCELL: 'Turkcell', TURKTELEKOM: 'Türk Telekom' };

const STEPS = [
  ['MOBIL_ZOZO_REQUESTED_', (op) => `Mobil imza isteği telefona gönderildi (${op})`],
  ['MOBIL_ZOZO_SIGNATURE_RECEIVED_', (op) => `Mobil imza telefondan alındı (${op})`],
];

const FAILURES = {
  MOBIL_ZOZO_ABANDONED: 'Mobil imzadan vazgeçildi',
  MOBIL_ZOZO_USER_CANCEL: 'Mobil imza isteği telefonda reddedildi',
  MOBIL_ZOZO_TIMEOUT: 'Mobil imza isteği telefonda onaylanmadı, süre doldu',
  MOBIL_ZOZO_TBS_PREPARE_FAILED: 'Mobil imza için belge hazırlanamadı',
  SAVE_CANCELLED: 'Kaydetme iptal edildi, belge kaydedilmedi',
  PIN_INCORRECT: 'PIN hatalı',
  TOKEN_LOCKED: 'Kartın PIN’i kilitli',
  TOKEN_CHANGED: 'Kart imza sırasında değişti',
  FINAL_TRY_CONFIRM_REQUIRED: 'Son PIN deneme hakkı için onay istendi',
  PIN_LOCKOUT_PRECHECK_UNAVAILABLE: 'Kalan PIN deneme hakkı okunamadı',
  DOCUMENT_CHANGED: 'Belge açıldıktan sonra değiştiği için imzalanmadı',
  TIMESTAMP_REQUIRED_ABORT: 'Zaman damgası alınamadığı için belge kaydedilmedi',
  UNVERIFIED_STRICT_TIMESTAMP_ABORT: 'Zaman damgası alınamadığı için belge kaydedilmedi',
  FINALIZE_FAILED: 'İmza tamamlanamadı',
  SIGNATURE_INVALID: 'Kartın ürettiği imza doğrulanamadı',
  PRESIGN_REVOCATION_EVIDENCE_NOT_FRESH: 'Sertifikanın iptal durumu güncel veriyle doğrulanamadı',
};

const FAILURE_PREFIXES = [
  ['TIMESTAMP_REJECTED:', 'Zaman damgası denetimden geçmediği için belge kaydedilmedi'],
  ['CERT_GATE_BLOCK_', 'Sertifika denetimi imzaya izin vermedi'],
  ['CERT_GATE_CONFIRM_REQUIRED_', 'Sertifika denetimi için onay istendi'],
  ['OZ_DENETIM_', 'İmzalı belge son denetimden geçemedi, kaydedilmedi'],
  ['MOBIL_ZOZO_', 'Mobil imza tamamlanamadı'],
];

// { tone: 'ok' | 'failed' | 'step', text }: `text` follows the file and time, none for a plain success.
export function activityOutcome(op) {
  const code = typeof op?.error === 'string' ? op.error : '';
  for (const [prefix, text] of STEPS) {
    if (op?.success !== false && code.startsWith(prefix)) {
      const operator = code.slice(prefix.length);
      return { tone: 'step', text: text(OPERATORS[operator] ?? operator) };
    }
  }
  if (op?.success !== false) return { tone: 'ok', text: null };
  if (code === '') return { tone: 'failed', text: 'başarısız' };
  if (FAILURES[code]) return { tone: 'failed', text: FAILURES[code] };
  const prefixed = FAILURE_PREFIXES.find(([p]) => code.startsWith(p));
  // A reason this version has no text for (a newer program's, or a message written as it stands) is shown as it
  // was recorded: the bare word would hide the one clue the user has.
  return { tone: 'failed', text: prefixed ? prefixed[1] : code };
}
