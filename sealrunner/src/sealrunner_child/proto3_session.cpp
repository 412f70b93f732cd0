// The card side of protocol 3: loading the module, opening the session and logging in once, and signing digests in it.
#include "sealrunner_child/proto3_session.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstring>

#include <openssl/crypto.h>

#include "sealrunner_child/ecdsa_der.h"
#include "sealrunner_child/sign_with_token.h"
#include "sealrunner_child/stdio_out.h"

namespace dravik_qes_core::sealrunner_child {

namespace {

// Keeps one PKCS#11 login alive and signs many digests in it. proto3_load_module yields the
// function list, session_and_login opens the session, sends the PIN and returns the key, and
// proto3_sign uses that session and key for each digest. Proto3SessionState links the steps: its
// function list must be set before session_and_login, which fills in the slot, the handle and the
// two flags. A failure comes back as a Proto3Error and leaves the session as it is, so
// proto3_close_session has to be called to end it.
constexpr std::uint8_t kDlOpen = 3, kPkcs11 = 4, kTokenChanged = 5, kPinIncorrect = 6, kPinLocked = 7,
                       kPinExpired = 8, kPinInvalid = 9, kFinalTry = 10, kKeyResolution = 11, kUnsupportedKey = 12,
                       kDigestMismatch = 13, kNotLoggedIn = 14, kContextLogin = 15, kGone = 16, kFlagsUnreadable = 17;
// Bounds the buffer allocated from a length that the module reports: 4096 is accepted, 4097 is
// refused.
constexpr CK_ULONG kMaxAttributeLen = 4096;
// Stands in the rv field when C_GetTokenInfo is absent from the function list, since no call was
// made that could have returned a value.
constexpr std::uint64_t kAllBits = 0xFFFFFFFFFFFFFFFFull;

// Absent flags mean that they were not read or do not matter to the error, which is different from
// flags read as 0.
Proto3Error err(std::uint8_t code, std::uint64_t rv = 0, std::optional<std::uint64_t> flags = std::nullopt) {
  return Proto3Error{code, rv, flags};
}

// Tested ahead of the general codes, so that a pulled card or a dead session is reported as 16 and
// not as 4.
bool gone_class(CK_RV rv) {
  return rv == CKR_DEVICE_REMOVED || rv == CKR_SESSION_CLOSED || rv == CKR_SESSION_HANDLE_INVALID ||
         rv == CKR_TOKEN_NOT_PRESENT;
}

// The first call has a null buffer and only asks for the length, the second fetches the value. A
// missing function, a failed call and a length outside 1 to 4096 all give an absent result, so
// callers cannot tell them apart.
std::optional<std::vector<std::uint8_t>> read_attribute(CK_FUNCTION_LIST* fl, CK_SESSION_HANDLE session,
                                                        CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
  if (fl->C_GetAttributeValue == nullptr) return std::nullopt;
  CK_ATTRIBUTE probe{type, nullptr, 0};
  if (fl->C_GetAttributeValue(session, object, &probe, 1) != CKR_OK) return std::nullopt;
  if (probe.ulValueLen < 1 || probe.ulValueLen > kMaxAttributeLen) return std::nullopt;
  std::vector<std::uint8_t> value(probe.ulValueLen);
  CK_ATTRIBUTE read{type, value.data(), static_cast<CK_ULONG>(value.size())};
  if (fl->C_GetAttributeValue(session, object, &read, 1) != CKR_OK) return std::nullopt;
  // The second call may report fewer bytes than the first; the minimum lets the vector shrink but
  // not grow. A probe of 10 and a read of 8 leave 8 bytes.
  value.resize(std::min<std::size_t>(value.size(), read.ulValueLen));
  return value;
}

// Absent when the flags cannot be read, so that a failed read is not taken for a clear lock bit.
std::optional<CK_FLAGS> token_flags(CK_FUNCTION_LIST* fl, CK_SLOT_ID slot) {
  if (fl->C_GetTokenInfo == nullptr) return std::nullopt;
  CK_TOKEN_INFO info{};
  if (fl->C_GetTokenInfo(slot, &info) != CKR_OK) return std::nullopt;
  return info.flags;
}

// Before the login and before every signature: is the slot's token still the expected one.
std::optional<Proto3Error> session_token_check(const Proto3SessionState& s, const ExpectedToken& expected) {
  if (s.functions->C_GetTokenInfo == nullptr) return err(kPkcs11, kAllBits);
  CK_TOKEN_INFO info{};
  const CK_RV rv = s.functions->C_GetTokenInfo(s.slot, &info);
  if (rv != CKR_OK) {
    if (gone_class(rv)) return err(kGone, rv);
    // A slot that no longer exists or a token the module does not recognise counts as a changed
    // token, not as a general failure.
    if (rv == CKR_SLOT_ID_INVALID || rv == CKR_TOKEN_NOT_RECOGNIZED) return err(kTokenChanged, rv);
    return err(kPkcs11, rv);
  }
  const auto check = token_matches_expected(s.functions, s.slot, expected);
  switch (check.outcome) {
    case TokenCheck::Outcome::Matches: return std::nullopt;
    case TokenCheck::Outcome::Changed: return err(kTokenChanged);
    case TokenCheck::Outcome::Unreadable:
      if (gone_class(check.rv)) return err(kGone, check.rv);
      return err(kPkcs11, check.rv);
  }
  // An outcome that no case handles is refused as a changed token.
  return err(kTokenChanged);
}

// Classifies failures of C_SignInit and C_Sign. "Not logged in" means a lost login only for an
// ordinary key, giving 14; for an always-authenticate key it gives the general 4.
std::uint8_t sign_class(CK_RV rv, bool always_auth) {
  if (rv == CKR_PIN_EXPIRED) return kPinExpired;
  if (rv == CKR_PIN_LOCKED) return kPinLocked;
  if (gone_class(rv)) return kGone;
  if (rv == CKR_MECHANISM_INVALID) return kUnsupportedKey;
  if (rv == CKR_USER_NOT_LOGGED_IN) return always_auth ? kPkcs11 : kNotLoggedIn;
  return kPkcs11;
}

}  // namespace

// The lock flag outranks the return value: if a wrong PIN used up the last try, the login may
// return CKR_PIN_INCORRECT while the flags already show the lock, and the result is 7, not 6. The
// flags are ignored when flags_known is false.
std::uint8_t proto3_error_code(CK_RV rv, bool flags_known, CK_FLAGS flags) {
  if (flags_known && (flags & CKF_USER_PIN_LOCKED) != 0) return kPinLocked;
  if (gone_class(rv)) return kGone;
  switch (rv) {
    case CKR_PIN_INCORRECT: return kPinIncorrect;
    case CKR_PIN_INVALID:
    case CKR_PIN_LEN_RANGE:
    case CKR_USER_PIN_NOT_INITIALIZED: return kPinInvalid;
    case CKR_PIN_EXPIRED: return kPinExpired;
    case CKR_PIN_LOCKED: return kPinLocked;
    default: return kPkcs11;
  }
}

std::expected<CK_FUNCTION_LIST*, Proto3Error> proto3_load_module(const pkcs11::ModuleFile& module) {
  // Loaded through the descriptor the gate opened and hashed; it stays loaded for the life of the process.
  const auto load_path = pkcs11::module_load_path(module);
  // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a signature. A missing
  // load path and a failed load both end as a null handle.
  void* handle = load_path ? ::dlopen(load_path->c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (handle == nullptr) {
    write_stderr("sealrunner proto3: dlopen failed\n");
    return std::unexpected(err(kDlOpen));
  }
  void* symbol = ::dlsym(handle, "C_GetFunctionList");
  if (symbol == nullptr) return std::unexpected(err(kDlOpen));
  CK_FUNCTION_LIST* fl = nullptr;
  const CK_RV rv = reinterpret_cast<CK_C_GetFunctionList>(symbol)(&fl);
  // A null list is a failure even when the call returned CKR_OK; the error then carries rv 0.
  if (rv != CKR_OK || fl == nullptr) return std::unexpected(err(kPkcs11, rv));
  return fl;
}

// On entry s.slot is the requested slot. After a failure s.open and s.logged_in show how far the
// steps got, which is what proto3_close_session relies on to undo them.
std::expected<Proto3Key, Proto3Error> session_and_login(Proto3SessionState& s, const Proto3LoginSettings& settings,
                                                        std::uint8_t confirm, std::span<const std::uint8_t> pin) {
  CK_FUNCTION_LIST* fl = s.functions;
  if (fl->C_Initialize == nullptr) return std::unexpected(err(kPkcs11, CKR_FUNCTION_NOT_SUPPORTED));
  const CK_RV init = fl->C_Initialize(nullptr);
  // A module that is already initialised can be used as it is.
  if (init != CKR_OK && init != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    return std::unexpected(err(gone_class(init) ? kGone : kPkcs11, init));
  }

  const auto resolved = resolve_expected_slot(fl, s.slot, settings.expected);
  switch (resolved.outcome) {
    case pkcs11::SlotResolution::Outcome::Unreadable:
      return std::unexpected(err(gone_class(resolved.rv) ? kGone : kPkcs11, resolved.rv));
    case pkcs11::SlotResolution::Outcome::NotFound: return std::unexpected(err(kTokenChanged));
    // The session, the flag reads and later token checks use the resolved slot, which may differ
    // from the requested one.
    case pkcs11::SlotResolution::Outcome::Found: s.slot = resolved.slot; break;
  }

  if (fl->C_OpenSession == nullptr) return std::unexpected(err(kPkcs11, CKR_FUNCTION_NOT_SUPPORTED));
  const CK_RV open = fl->C_OpenSession(s.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s.session);
  if (open != CKR_OK) {
    if (gone_class(open)) return std::unexpected(err(kGone, open));
    if (open == CKR_SLOT_ID_INVALID || open == CKR_TOKEN_NOT_RECOGNIZED) return std::unexpected(err(kTokenChanged, open));
    return std::unexpected(err(kPkcs11, open));
  }
  // Set at once, so that a failure in any later step still leaves the session marked for closing.
  s.open = true;

  // Repeated after the open, because the card could have been swapped since its slot was resolved;
  // the PIN has not been sent yet.
  if (auto bad = session_token_check(s, settings.expected)) return std::unexpected(*bad);

  // The PIN state first: a locked token, or its final try without the user's consent, never sees the PIN.
  CK_RV info_rv = CKR_FUNCTION_NOT_SUPPORTED;
  CK_TOKEN_INFO info{};
  if (fl->C_GetTokenInfo != nullptr) info_rv = fl->C_GetTokenInfo(s.slot, &info);
  if (info_rv == CKR_OK) {
    // A locked PIN is refused whatever confirm says. The rv is 0 because no call failed.
    if ((info.flags & CKF_USER_PIN_LOCKED) != 0) return std::unexpected(err(kPinLocked, 0, info.flags));
    if (confirm == 0 && (info.flags & CKF_USER_PIN_FINAL_TRY) != 0) {
      return std::unexpected(err(kFinalTry, 0, info.flags));
    }
  } else if (confirm == 0) {
    // Without consent, unreadable flags stop the login, since a final try cannot be ruled out. A
    // nonzero confirm goes on to C_Login even then.
    return std::unexpected(err(kFlagsUnreadable, info_rv));
  }

  const CK_RV login = fl->C_Login == nullptr
                          ? CKR_FUNCTION_NOT_SUPPORTED
                          : fl->C_Login(s.session, CKU_USER, const_cast<CK_UTF8CHAR_PTR>(pin.data()),
                                        static_cast<CK_ULONG>(pin.size()));
  if (login != CKR_OK && login != CKR_USER_ALREADY_LOGGED_IN) {
    // Read again after the failure, so that a lock or a final try caused by this very attempt is
    // reported.
    const auto flags = token_flags(fl, s.slot);
    return std::unexpected(err(proto3_error_code(login, flags.has_value(), flags.value_or(0)), login,
                               flags ? std::optional<std::uint64_t>(*flags) : std::nullopt));
  }
  s.logged_in = true;

  auto found = find_private_key(fl, s.session, settings.ckaid);
  if (const auto* failed = std::get_if<SignOutcome>(&found)) {
    const auto* p = std::get_if<Pkcs11Failed>(failed);
    // Only Pkcs11Failed carries a return value; any other outcome is reported with rv 0.
    const std::uint64_t rv = p != nullptr ? p->rv : 0;
    return std::unexpected(err(gone_class(static_cast<CK_RV>(rv)) ? kGone : kPkcs11, rv));
  }
  const auto keys = std::get<KeySearch>(found);
  // None and several are both refused, so a key is never picked by chance.
  if (keys.count != 1) return std::unexpected(err(kKeyResolution));

  const auto type_bytes = read_attribute(fl, s.session, keys.first, CKA_KEY_TYPE);
  // The size must match exactly before the copy: where CK_KEY_TYPE has 8 bytes, a 4-byte value
  // leaves the type unknown.
  const bool type_known = type_bytes && type_bytes->size() == sizeof(CK_KEY_TYPE);
  CK_KEY_TYPE key_type = 0;
  if (type_known) std::memcpy(&key_type, type_bytes->data(), sizeof key_type);
  std::optional<std::vector<std::uint8_t>> ec_params;
  if (type_known && key_type == CKK_EC) ec_params = read_attribute(fl, s.session, keys.first, CKA_EC_PARAMS);
  auto checked = key_kind_check(settings.requested, type_known, key_type, ec_params);
  if (const auto* failed = std::get_if<SignOutcome>(&checked)) {
    // Any failure other than an unsupported type becomes a key resolution error.
    return std::unexpected(err(std::holds_alternative<UnsupportedKeyType>(*failed) ? kUnsupportedKey : kKeyResolution));
  }
  // An attribute that is absent, unreadable or not exactly one byte long counts as false, and
  // proto3_sign then makes no second login.
  const auto always = read_attribute(fl, s.session, keys.first, CKA_ALWAYS_AUTHENTICATE);
  return Proto3Key{keys.first, std::get<KeyKind>(checked), always && always->size() == 1 && (*always)[0] != 0};
}

// The key must come from session_and_login on the same state, because its handle belongs to that
// session. The token is checked again for each signature, as the card may have changed since the
// last one.
std::expected<std::vector<std::uint8_t>, Proto3Error> proto3_sign(Proto3SessionState& s, const Proto3Key& key,
                                                                  const ExpectedToken& expected,
                                                                  std::span<const std::uint8_t> pin,
                                                                  std::span<const std::uint8_t> digest) {
  CK_FUNCTION_LIST* fl = s.functions;
  if (auto bad = session_token_check(s, expected)) return std::unexpected(*bad);
  // Checked before C_SignInit, so a digest of the wrong length starts no signing operation on the
  // card.
  if (digest.size() != sign_proto::key_kind_digest_len(key.kind)) return std::unexpected(err(kDigestMismatch));

  if (fl->C_SignInit == nullptr) return std::unexpected(err(kPkcs11, CKR_FUNCTION_NOT_SUPPORTED));
  CK_MECHANISM mechanism{key_kind_mechanism(key.kind), nullptr, 0};
  const CK_RV init = fl->C_SignInit(s.session, &mechanism, key.handle);
  if (init != CKR_OK) return std::unexpected(err(sign_class(init, key.always_authenticate), init));

  // The context-specific login authorises the signing operation just started, so it has to come
  // after C_SignInit and before C_Sign.
  if (key.always_authenticate) {
    const CK_RV ctx = fl->C_Login == nullptr
                          ? CKR_FUNCTION_NOT_SUPPORTED
                          : fl->C_Login(s.session, CKU_CONTEXT_SPECIFIC, const_cast<CK_UTF8CHAR_PTR>(pin.data()),
                                        static_cast<CK_ULONG>(pin.size()));
    if (ctx != CKR_OK) {
      const auto flags = token_flags(fl, s.slot);
      // Code 15 is the fallback. The lock flag is looked at first and outranks the return value,
      // as in proto3_error_code.
      std::uint8_t code = kContextLogin;
      if (flags && (*flags & CKF_USER_PIN_LOCKED) != 0) {
        code = kPinLocked;
      } else if (ctx == CKR_PIN_INCORRECT) {
        code = kPinIncorrect;
      } else if (ctx == CKR_PIN_LOCKED) {
        code = kPinLocked;
      } else if (gone_class(ctx)) {
        code = kGone;
      }
      return std::unexpected(err(code, ctx, flags ? std::optional<std::uint64_t>(*flags) : std::nullopt));
    }
  }

  std::vector<std::uint8_t> data;
  // For RSA the SHA-256 DigestInfo prefix goes in front of the digest; EC keys sign the bare
  // digest.
  if (key.kind == KeyKind::Rsa) {
    const auto prefix = sha256_digest_info_prefix();
    data.assign(prefix.begin(), prefix.end());
  }
  data.insert(data.end(), digest.begin(), digest.end());

  if (fl->C_Sign == nullptr) return std::unexpected(err(kPkcs11, CKR_FUNCTION_NOT_SUPPORTED));
  // A fixed buffer saves the length probe: 1024 bytes hold an RSA signature of up to 8192 bits.
  std::array<std::uint8_t, 1024> out{};
  CK_ULONG len = out.size();
  const CK_RV rv = fl->C_Sign(s.session, data.data(), static_cast<CK_ULONG>(data.size()), out.data(), &len);
  if (rv != CKR_OK) return std::unexpected(err(sign_class(rv, key.always_authenticate), rv));
  // The length comes from the module, so it is checked before it bounds the copy below.
  if (len < 1 || len > out.size()) return std::unexpected(err(kPkcs11));
  std::vector<std::uint8_t> signature(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(len));
  if (key.kind == KeyKind::Rsa) return signature;
  // EC signatures arrive raw and leave as DER; the raw length must fit the key kind before the
  // conversion.
  if (signature.size() != key_kind_raw_ecdsa_len(key.kind)) return std::unexpected(err(kPkcs11));
  auto der = ecdsa_raw_to_der(signature);
  if (!der) return std::unexpected(err(kPkcs11));
  return std::move(*der);
}

std::uint8_t proto3_flags_error_code(CK_RV rv) { return gone_class(rv) ? kGone : kFlagsUnreadable; }

// The log-out comes first because it needs the session handle. With both flags cleared, a second
// call does nothing.
void proto3_close_session(Proto3SessionState& s) {
  if (s.functions == nullptr) return;
  if (s.logged_in && s.functions->C_Logout != nullptr) (void)s.functions->C_Logout(s.session);
  if (s.open && s.functions->C_CloseSession != nullptr) (void)s.functions->C_CloseSession(s.session);
  s.logged_in = false;
  s.open = false;
}

}  // namespace dravik_qes_core::sealrunner_child
