// The PKCS#11 calls of one signing run, in the order the card sees them.
#include "sealrunner_child/sign_with_token.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "sealrunner_child/ecdsa_der.h"
#include "sealrunner_child/stdio_out.h"

namespace dravik_qes_core::sealrunner_child {

namespace {

// Carries out one complete signing run, from loading the module to the finished signature.
// sign_with_token loads and initialises the module, finds the slot, opens the session and checks
// the token; only then does sign_in_session send the PIN, find the key and sign. Each step returns
// a SignOutcome as soon as it fails, and OpenSession ends the session on the way out. Progress
// notes go to standard error.
constexpr CK_ULONG kMaxAttributeLen = 4096;

void note(std::string_view line) { write_stderr(std::string(line) + "\n"); }

// Failures of C_OpenSession that count as a changed token rather than a PKCS#11 error.
bool session_gone(CK_RV rv) {
  return rv == CKR_SLOT_ID_INVALID || rv == CKR_DEVICE_REMOVED || rv == CKR_TOKEN_NOT_PRESENT ||
         rv == CKR_TOKEN_NOT_RECOGNIZED;
}

// For a null entry in the module's function list, which has to be caught before it is called.
SignOutcome missing(const char* function) {
  return Pkcs11Failed{std::string(function) + " (null fn)", CKR_FUNCTION_NOT_SUPPORTED};
}

// The usual two calls: the length, then the value. Absent when a call fails
// or the length is not between 1 and 4096 bytes.
std::optional<std::vector<std::uint8_t>> read_attribute(CK_FUNCTION_LIST* fl, CK_SESSION_HANDLE session,
                                                        CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
  if (fl->C_GetAttributeValue == nullptr) return std::nullopt;
  CK_ATTRIBUTE probe{type, nullptr, 0};
  if (fl->C_GetAttributeValue(session, object, &probe, 1) != CKR_OK) return std::nullopt;
  if (probe.ulValueLen < 1 || probe.ulValueLen > kMaxAttributeLen) return std::nullopt;
  std::vector<std::uint8_t> value(probe.ulValueLen);
  CK_ATTRIBUTE read{type, value.data(), static_cast<CK_ULONG>(value.size())};
  if (fl->C_GetAttributeValue(session, object, &read, 1) != CKR_OK) return std::nullopt;
  // The second call may report fewer bytes than the first, so the vector is cut to the shorter
  // length.
  value.resize(std::min<std::size_t>(value.size(), read.ulValueLen));
  return value;
}

// A session that is closed, after a log-out once the login has succeeded, on every way out.
class OpenSession {
 public:
  // Takes over a session that is already open, so build it only after C_OpenSession has succeeded.
  OpenSession(CK_FUNCTION_LIST* fl, CK_SESSION_HANDLE h) : fl_(fl), h_(h) {}
  ~OpenSession() {
    // The log-out needs the handle, so it comes before the close.
    if (logged_in_ && fl_->C_Logout != nullptr) (void)fl_->C_Logout(h_);
    if (fl_->C_CloseSession != nullptr) (void)fl_->C_CloseSession(h_);
  }
  // A copy would close the same session twice.
  OpenSession(const OpenSession&) = delete;
  OpenSession& operator=(const OpenSession&) = delete;
  CK_SESSION_HANDLE handle() const { return h_; }
  // Call only after C_Login has succeeded; it makes the destructor log out.
  void logged_in() { logged_in_ = true; }

 private:
  CK_FUNCTION_LIST* fl_;
  CK_SESSION_HANDLE h_;
  bool logged_in_ = false;
};

// An unsupported mechanism says something about the key and not about the call, so it gets its own
// outcome and exit code.
SignOutcome sign_failure(CK_RV rv, const char* label) {
  if (rv == CKR_MECHANISM_INVALID) return UnsupportedKeyType{"token bu anahtarın imza mekanizmasını desteklemiyor"};
  return Pkcs11Failed{label, rv};
}

// The token must already have been checked by the caller. The session stays owned by the caller,
// whose OpenSession logs out and closes after this returns.
SignOutcome sign_in_session(CK_FUNCTION_LIST* fl, OpenSession& session, const SignRequest& req) {
  // The PIN is sent only now, to a token that matched after the session opened.
  if (fl->C_Login == nullptr) return missing("C_Login");
  const CK_RV login = fl->C_Login(session.handle(), CKU_USER, const_cast<CK_UTF8CHAR_PTR>(req.pin.data()),
                                  static_cast<CK_ULONG>(req.pin.size()));
  if (login == CKR_PIN_INCORRECT) return PinIncorrect{};
  if (login == CKR_PIN_LOCKED) return PinLocked{};
  // Every other value is a failure, CKR_USER_ALREADY_LOGGED_IN included.
  if (login != CKR_OK) return Pkcs11Failed{"C_Login", login};
  session.logged_in();
  note("✓ C_Login OK");

  // A verify-only run ends once the PIN is accepted; it looks up no key and ignores the digest.
  if (req.verify_only) return Signed{};

  auto found = find_private_key(fl, session.handle(), req.ckaid);
  if (auto* failed = std::get_if<SignOutcome>(&found)) return std::move(*failed);
  const auto keys = std::get<KeySearch>(found);
  if (keys.count == 0) {
    return KeyResolutionFailed{req.ckaid.empty() ? "token üzerinde imza anahtarı bulunamadı"
                                                 : "sertifikanın CKA_ID'sine ait imza anahtarı bulunamadı"};
  }
  // The count stops at 2, which here means two or more. Signing with the first match could use the
  // wrong key, so the run ends.
  if (keys.count > 1) {
    return KeyResolutionFailed{
        req.ckaid.empty() ? "birden çok imza anahtarı var, sertifikaya ait anahtar belirlenemedi (CKA_ID gerekli)"
                          : "CKA_ID birden çok anahtarla eşleşti, doğru anahtar belirlenemedi"};
  }
  note(fmt::format("✓ Private key handle: {}", keys.first));

  // CK_KEY_TYPE is this platform's CK_ULONG; a value of any other size is not understood.
  const auto type_bytes = read_attribute(fl, session.handle(), keys.first, CKA_KEY_TYPE);
  const bool type_known = type_bytes && type_bytes->size() == sizeof(CK_KEY_TYPE);
  CK_KEY_TYPE key_type = 0;
  if (type_known) std::memcpy(&key_type, type_bytes->data(), sizeof key_type);
  std::optional<std::vector<std::uint8_t>> ec_params;
  // The curve parameters are read only for an EC key; for other types key_kind_check gets them as
  // absent.
  if (type_known && key_type == CKK_EC) ec_params = read_attribute(fl, session.handle(), keys.first, CKA_EC_PARAMS);
  auto checked = key_kind_check(req.key_kind, type_known, key_type, ec_params);
  if (auto* failed = std::get_if<SignOutcome>(&checked)) return std::move(*failed);
  const KeyKind kind = std::get<KeyKind>(checked);
  // Compares with the kind found on the card. This also covers a request without a key kind, which
  // the early check in sign_with_token lets through.
  if (req.digest.size() != sign_proto::key_kind_digest_len(kind)) {
    return DigestKeyMismatch{digest_mismatch_text(kind, req.digest.size())};
  }
  note(fmt::format("✓ Key kind: {}", sign_proto::key_kind_word(kind)));

  // Both functions are checked before C_SignInit, so no operation is started that could not be
  // finished.
  if (fl->C_SignInit == nullptr) return missing("C_SignInit");
  if (fl->C_Sign == nullptr) return missing("C_Sign");
  CK_MECHANISM mechanism{key_kind_mechanism(kind), nullptr, 0};
  const CK_RV init = fl->C_SignInit(session.handle(), &mechanism, keys.first);
  if (init != CKR_OK) return sign_failure(init, "C_SignInit");

  std::vector<std::uint8_t> data;
  // For RSA the SHA-256 DigestInfo prefix goes in front of the digest; EC keys sign the bare
  // digest.
  if (kind == KeyKind::Rsa) {
    const auto prefix = sha256_digest_info_prefix();
    data.assign(prefix.begin(), prefix.end());
  }
  data.insert(data.end(), req.digest.begin(), req.digest.end());

  CK_ULONG sig_len = 0;
  // A null output buffer only asks for the length and leaves the operation active, so the next
  // call can still sign the same data.
  const CK_RV probe = fl->C_Sign(session.handle(), data.data(), static_cast<CK_ULONG>(data.size()), nullptr, &sig_len);
  if (probe != CKR_OK) return sign_failure(probe, "C_Sign (length probe)");
  std::vector<std::uint8_t> signature(sig_len);
  CK_ULONG got = sig_len;
  const CK_RV rv =
      fl->C_Sign(session.handle(), data.data(), static_cast<CK_ULONG>(data.size()), signature.data(), &got);
  if (rv != CKR_OK) return sign_failure(rv, "C_Sign");
  // The probe may give an upper bound: with 72 probed and 64 written, 64 bytes remain.
  signature.resize(std::min<std::size_t>(signature.size(), got));
  note(fmt::format("✓ C_Sign OK ({} bytes)", signature.size()));

  if (kind == KeyKind::Rsa) return Signed{std::move(signature)};
  // An EC signature must have the exact raw length of its kind before it is converted to DER. The
  // rv in these two failures is 0 because C_Sign itself succeeded.
  if (signature.size() != key_kind_raw_ecdsa_len(kind)) {
    return Pkcs11Failed{"C_Sign (unexpected ECDSA signature length)", 0};
  }
  auto der = ecdsa_raw_to_der(signature);
  if (!der) return Pkcs11Failed{"C_Sign (malformed ECDSA signature)", 0};
  return Signed{std::move(*der)};
}

}  // namespace

// An empty ckaid matches every private key the session can see. No match is not an error here: the
// count is then 0 and the caller decides.
std::variant<KeySearch, SignOutcome> find_private_key(CK_FUNCTION_LIST* fl, CK_SESSION_HANDLE session,
                                                      std::span<const std::uint8_t> ckaid) {
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  // The template holds pointers to cls and to the caller's ckaid bytes, so both must stay alive
  // until C_FindObjectsInit has returned.
  std::vector<CK_ATTRIBUTE> tmpl = {{CKA_CLASS, &cls, sizeof cls}};
  if (!ckaid.empty()) {
    write_stderr(fmt::format("sealrunner: filtering private key by CKA_ID ({} bytes)\n", ckaid.size()));
    tmpl.push_back({CKA_ID, const_cast<std::uint8_t*>(ckaid.data()), static_cast<CK_ULONG>(ckaid.size())});
  }
  if (fl->C_FindObjectsInit == nullptr || fl->C_FindObjects == nullptr || fl->C_FindObjectsFinal == nullptr) {
    return SignOutcome{Pkcs11Failed{"C_FindObjects (null fn)", CKR_FUNCTION_NOT_SUPPORTED}};
  }
  const CK_RV init = fl->C_FindObjectsInit(session, tmpl.data(), static_cast<CK_ULONG>(tmpl.size()));
  if (init != CKR_OK) return SignOutcome{Pkcs11Failed{"C_FindObjectsInit", init}};
  // Two handles are enough to tell a single match from several: a token with five matching keys
  // gives a count of 2.
  CK_OBJECT_HANDLE handles[2] = {0, 0};
  CK_ULONG count = 0;
  // The result is looked at only after C_FindObjectsFinal, because a failed search would otherwise
  // stay active in the session and block the next one.
  const CK_RV rv = fl->C_FindObjects(session, handles, 2, &count);
  (void)fl->C_FindObjectsFinal(session);
  if (rv != CKR_OK) return SignOutcome{Pkcs11Failed{"C_FindObjects", rv}};
  // The handle is meaningful only when the count is not 0.
  return KeySearch{static_cast<int>(std::min<CK_ULONG>(count, 2)), handles[0]};
}

// Any outcome returned before sign_in_session means that the PIN has not been sent.
SignOutcome sign_with_token(const pkcs11::ModuleFile& module, const SignRequest& req) {
  // A digest that cannot fit the requested key never gets as far as the module.
  if (!req.verify_only && req.key_kind && req.digest.size() != sign_proto::key_kind_digest_len(*req.key_kind)) {
    return DigestKeyMismatch{digest_mismatch_text(*req.key_kind, req.digest.size())};
  }

  // Loaded through the descriptor the gate opened and hashed: the vetted bytes
  // are the bytes that run. The module stays loaded until the process ends.
  const auto load_path = pkcs11::module_load_path(module);
  if (!load_path) return DlopenFailed{load_path.error().message};
  // RTLD_NOW makes an unresolved symbol fail here and not at a later call.
  void* handle = ::dlopen(load_path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* e = ::dlerror();
    return DlopenFailed{e != nullptr ? e : "unknown loader error"};
  }
  ::dlerror();
  void* symbol = ::dlsym(handle, "C_GetFunctionList");
  if (symbol == nullptr) {
    // Older loader errors were cleared before the lookup, so this text belongs to the missing
    // symbol.
    const char* e = ::dlerror();
    return DlopenFailed{fmt::format("C_GetFunctionList: {}", e != nullptr ? e : "symbol not found")};
  }

  CK_FUNCTION_LIST* fl = nullptr;
  const CK_RV list_rv = reinterpret_cast<CK_C_GetFunctionList>(symbol)(&fl);
  if (list_rv != CKR_OK || fl == nullptr) return Pkcs11Failed{"C_GetFunctionList", list_rv};

  if (fl->C_Initialize == nullptr) return Pkcs11Failed{"C_Initialize (null fn)", 0};
  const CK_RV init = fl->C_Initialize(nullptr);
  if (init != CKR_OK && init != CKR_CRYPTOKI_ALREADY_INITIALIZED) return Pkcs11Failed{"C_Initialize", init};
  note("✓ C_Initialize OK");

  // The expected token may sit in another slot than the requested one; from here on only the
  // resolved slot is used.
  const auto resolved = resolve_expected_slot(fl, req.slot_id, req.expected);
  switch (resolved.outcome) {
    case pkcs11::SlotResolution::Outcome::Found: break;
    case pkcs11::SlotResolution::Outcome::Unreadable: return Pkcs11Failed{"C_GetTokenInfo", resolved.rv};
    case pkcs11::SlotResolution::Outcome::NotFound: return TokenChanged{};
  }
  const CK_SLOT_ID slot = resolved.slot;

  if (fl->C_OpenSession == nullptr) return missing("C_OpenSession");
  CK_SESSION_HANDLE h = 0;
  const CK_RV open = fl->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h);
  if (open != CKR_OK) {
    if (session_gone(open)) return TokenChanged{};
    return Pkcs11Failed{"C_OpenSession", open};
  }
  // From here on every return closes the session.
  OpenSession session(fl, h);
  note(fmt::format("✓ Session opened: {}", h));

  // Checked again now that the session is open, because the card could have been swapped after its
  // slot was resolved.
  const auto check = token_matches_expected(fl, slot, req.expected);
  if (check.outcome == TokenCheck::Outcome::Changed) return TokenChanged{};
  if (check.outcome == TokenCheck::Outcome::Unreadable) return Pkcs11Failed{"C_GetTokenInfo", check.rv};
  note("✓ Token matches the listed card");

  return sign_in_session(fl, session, req);
}

}  // namespace dravik_qes_core::sealrunner_child
