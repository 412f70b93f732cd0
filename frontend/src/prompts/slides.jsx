// The tour's slides: title, text and a line drawing on a 120 × 120 grid.
const Art = ({ children }) => (
  <svg viewBox="0 0 120 120" width="132" height="132" fill="none" stroke="currentColor" strokeWidth="3" strokeLinecap="round" strokeLinejoin="round">
    {children}
  </svg>
);
const faint = { fill: 'currentColor', fillOpacity: 0.08 };

export const SLIDES = [
  {
    key: 'welcome',
    title: "Dravik Vozavavu'ne hoş geldiniz",
    text: 'Belgelerinizi bu bilgisayarda, güvenle nitelikli dijital imzayla imzalayın ve doğrulayın. Kısa bir tanıtımla başlayalım.',
    drawing: (
      <Art>
        <rect x="14" y="20" width="92" height="76" rx="6" {...faint} />
        <path d="M14 34h92" />
        <path d="M30 74c8-14 14-14 18-4s10 10 16-2 12-8 24 0" />
      </Art>
    ),
  },
  {
    key: 'token',
    title: 'USB token ile nitelikli imza',
    text: "E-imza kartınızı (USB token / akıllı kart) takın, sertifikanızı seçin ve belgenizi PAdES standardında imzalayın. PIN'iniz bu cihazdan dışarı çıkmaz.",
    drawing: (
      <Art>
        <rect x="20" y="42" width="56" height="30" rx="6" {...faint} />
        <path d="M76 50h14v14H76" />
        <circle cx="38" cy="57" r="6" />
        <path d="M44 57h16m-6 0v6" />
        <path d="M70 92l8 8 18-20" />
      </Art>
    ),
  },
  {
    key: 'bulk',
    title: 'Toplu imza ve şablonlar',
    text: "Çok sayıda belgeyi tek akışta imzalayın. Zozo alanı ve rol şablonları hazırlayıp tekrar tekrar kullanın; PIN'i bir kez girin, sıra sizde tamamlansın.",
    drawing: (
      <Art>
        <rect x="30" y="16" width="56" height="72" rx="4" {...faint} />
        <path d="M24 24v70h56" />
        <path d="M18 30v70h56" />
        <rect x="42" y="58" width="34" height="18" strokeDasharray="4 4" />
        <path d="M84 98l6 6 14-16" />
      </Art>
    ),
  },
  {
    key: 'verify',
    title: 'Belge doğrulama',
    text: 'İmzalı bir belgenin geçerliliğini, sertifika zincirini ve zaman damgasını bu bilgisayarda doğrulayın; isterseniz iptal durumunu çevrim içi de sorgulayabilirsiniz. Belgeleriniz bilgisayarınızdan hiçbir yere gönderilmez.',
    drawing: (
      <Art>
        <rect x="20" y="14" width="54" height="72" rx="4" {...faint} />
        <circle cx="70" cy="72" r="20" />
        <path d="M84 86l18 18" />
        <path d="M62 72l6 6 10-12" />
      </Art>
    ),
  },
  {
    key: 'security',
    title: 'Tasarımdan gelen güvenlik',
    text: 'Belge içeriği ve PIN yerelde kalır; uygulama yalnızca imzalı, doğrulanmış güncellemeleri kurar. Gizliliğiniz varsayılan olarak korunur.',
    drawing: (
      <Art>
        <path d="M60 12l36 14v26c0 26-16 44-36 54-20-10-36-28-36-54V26z" {...faint} />
        <circle cx="60" cy="54" r="8" />
        <path d="M60 62v16" />
      </Art>
    ),
  },
];
