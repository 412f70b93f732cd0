// The maker's details that the pages show; values of this build.
export const MAKER_NAME = 'Dravik Bilişim';
export const MAKER_LEGAL_NAME = 'Dravik Bilişim Teknolojileri A.Ş.';
export const MAKER_WEB = 'https://dravik.com';
export const MAKER_EMAIL = 'destek@dravik.com';
// No telephone line is published for this build: the About dialog leaves the row out rather than show a made-up one.
export const MAKER_PHONE = null;
export const MAKER_ADDRESS = 'İstanbul, Türkiye';
export const USER_GUIDE_URL = 'https://dravik.com/kilavuz';
export const WEBAPP_URL = 'https://app.dravik.com';
export const WEBAPP_ACCOUNT_URL = 'https://app.dravik.com/hesap';
export const TERMS_URL = 'https://dravik.com/kullanim-kosullari';
export const PRIVACY_URL = 'https://dravik.com/gizlilik-politikasi';
export const COOKIES_URL = 'https://dravik.com/cerez-politikasi';
// What the phone's signature request reads before its short id, and the mobile signature's privacy notice.
export const MOBIL_REQUEST_LABEL = 'dravik.com';
export const MOBIL_NOTICE_URL = 'https://dravik.com/mobil-imza-aydinlatma-metni';
