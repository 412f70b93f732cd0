// Certificate enumeration: every certificate object on every token a loaded module reports.
#include "pkcs11/certs.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>

#include <dlfcn.h>
#include <fmt/format.h>

#include "app_dirs/digest.h"
#include "logging/log.h"
#include "pkcs11/cert_der.h"
#include "pkcs11/pkcs11_error.h"
#include "pkcs11/slot_identity.h"
#include "pkcs11/token_text.h"
#include "text/redact.h"

namespace dravik_qes_core::pkcs11 {
namespace {

// Collects the certificates of a loaded PKCS#11 module by calling its C function list directly.
// pkcs11_list_certs drives the helpers: slot list first, then for each slot the token identity, a
// session, a search for certificate handles and the attributes behind each handle. A token whose
// ordinary information read fails gets a second attempt through a function list fetched with
// dlopen. Only a failed or empty slot list fails the whole call; later failures are logged, and
// those of a whole slot are also counted in CertScan. A session has to stay open until the last
// handle of its slot has been read.
constexpr const char* kTarget = "dravik_qes_core::pkcs11::certs";
// Also the end marker of the search: a reply with fewer handles than this is taken as the last
// one.
constexpr CK_ULONG kFindBatch = 10;
// Lengths a module reports beyond these are taken as broken answers, not allocated.
constexpr CK_ULONG kMaxSlots = 4096;
constexpr CK_ULONG kMaxAttributeBytes = 1u << 20;
constexpr int kMaxSlotListRetries = 16;

std::string call_error(CK_RV rv, const char* function) {
  return pkcs11::pkcs11_error_text(Pkcs11Error::call_failed(rv, function));
}

std::string missing_function() {
  return pkcs11::pkcs11_error_text(Pkcs11Error::of(Pkcs11Error::Kind::NullFunctionPointer));
}

// Asks for the count first, then for the list itself. A token may be plugged in between the two
// calls, so a buffer that has become too small is enlarged and the call repeated.
std::expected<std::vector<CK_SLOT_ID>, Pkcs11Error> slots_with_token(CK_FUNCTION_LIST* fl) {
  if (fl->C_GetSlotList == nullptr) return std::unexpected(Pkcs11Error::of(Pkcs11Error::Kind::NullFunctionPointer));
  CK_ULONG count = 0;
  CK_RV rv = fl->C_GetSlotList(CK_TRUE, nullptr, &count);
  if (rv != CKR_OK) return std::unexpected(Pkcs11Error::call_failed(rv, "C_GetSlotList"));
  std::vector<CK_SLOT_ID> slots;
  for (int attempt = 0; count > 0; ++attempt) {
    // Bounds both the allocation and the number of rounds, so a module that keeps asking for more
    // room cannot hold the loop forever. Attempts 0 to 15 may fill the list; the next one fails.
    if (count > kMaxSlots || attempt >= kMaxSlotListRetries) {
      return std::unexpected(Pkcs11Error::of(Pkcs11Error::Kind::IntegerRange));
    }
    slots.assign(count, 0);
    CK_ULONG reported = slots.size();
    rv = fl->C_GetSlotList(CK_TRUE, slots.data(), &reported);
    if (rv == CKR_BUFFER_TOO_SMALL) {
      // With room for 2 slots and a reply of 3, the next round allocates 3. A reply of 0 ends the
      // loop and gives the empty list.
      count = reported;
      continue;
    }
    if (rv != CKR_OK) return std::unexpected(Pkcs11Error::call_failed(rv, "C_GetSlotList"));
    // Fewer slots than announced may come back when a token was removed meanwhile, and the unused
    // zero entries must not pass for slot 0. The minimum keeps a larger reported count from adding
    // such entries.
    slots.resize(std::min<CK_ULONG>(slots.size(), reported));
    return slots;
  }
  return std::vector<CK_SLOT_ID>{};
}

// The ordinary token-information read; its failure text goes to the log.
std::expected<TokenIdentity, std::string> read_token_identity(CK_FUNCTION_LIST* fl, CK_SLOT_ID slot) {
  if (fl->C_GetTokenInfo == nullptr) return std::unexpected(missing_function());
  CK_TOKEN_INFO info{};
  const CK_RV rv = fl->C_GetTokenInfo(slot, &info);
  if (rv != CKR_OK) return std::unexpected(call_error(rv, "C_GetTokenInfo"));
  // The standard gives utcTime a meaning only when the token has a clock, so the field is not
  // looked at without the flag. A bad time counts as a failed read and sends the caller to the raw
  // read.
  if ((info.flags & CKF_CLOCK_ON_TOKEN) && !token_utc_time_valid(info.utcTime)) {
    return std::unexpected(std::string("token claims a clock but its utcTime is not a valid time"));
  }
  return identity_from_token_info(fl, slot, info);
}

// The identity through a second load of the same module file and its raw
// function list. The module is already loaded and initialised; this neither
// initialises nor finalises it.
std::expected<TokenIdentity, std::uint64_t> read_identity_raw(const std::string& load_path, CK_SLOT_ID slot) {
  // RTLD_LOCAL keeps the module's symbols out of the lookup of libraries loaded later, and
  // RTLD_NOW makes unresolved symbols fail here instead of at the first call.
  void* handle = ::dlopen(load_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected(kRvFunctionMissing);
  auto get_list = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(handle, "C_GetFunctionList"));
  if (get_list == nullptr) {
    ::dlclose(handle);
    return std::unexpected(kRvFunctionMissing);
  }
  CK_FUNCTION_LIST* fl = nullptr;
  const CK_RV rv = get_list(&fl);
  if (rv != CKR_OK || fl == nullptr) {
    ::dlclose(handle);
    return std::unexpected(static_cast<std::uint64_t>(rv));
  }
  // The second handle refers to the module that is already loaded; it stays
  // open until the process ends.
  return read_slot_identity(fl, slot);
}

// What one object yields: value is none when the object gave no CKA_VALUE, while a missing CKA_ID
// and an empty one both leave id empty.
struct CertObject {
  std::optional<std::vector<std::uint8_t>> value;
  std::vector<std::uint8_t> id;
};

// Works in two passes: a probe with null pointers learns the lengths, then a fetch fills buffers
// of that size. Attributes the probe found unavailable are left out of the fetch, so a missing
// CKA_ID does not cost the certificate its value.
std::expected<CertObject, std::string> read_cert_object(CK_FUNCTION_LIST* fl, CK_SESSION_HANDLE session,
                                                        CK_OBJECT_HANDLE object) {
  if (fl->C_GetAttributeValue == nullptr) return std::unexpected(missing_function());
  std::array<CK_ATTRIBUTE, 2> probe = {{{CKA_VALUE, nullptr, 0}, {CKA_ID, nullptr, 0}}};
  CK_RV rv = fl->C_GetAttributeValue(session, object, probe.data(), probe.size());
  // These codes concern single attributes. The module still handles the rest of the template and
  // marks the ones it cannot give with CK_UNAVAILABLE_INFORMATION, so the lengths are worth
  // reading.
  if (rv != CKR_OK && rv != CKR_ATTRIBUTE_SENSITIVE && rv != CKR_ATTRIBUTE_TYPE_INVALID &&
      rv != CKR_BUFFER_TOO_SMALL) {
    return std::unexpected(call_error(rv, "C_GetAttributeValue"));
  }
  std::array<std::vector<std::uint8_t>, 2> buffers;
  std::array<CK_ATTRIBUTE, 2> fetch{};
  std::array<std::size_t, 2> which{};
  CK_ULONG n = 0;
  for (std::size_t i = 0; i < probe.size(); ++i) {
    // Must come before the size check: the marker is the largest CK_ULONG and would otherwise be
    // refused as an implausible length.
    if (probe[i].ulValueLen == CK_UNAVAILABLE_INFORMATION) continue;
    if (probe[i].ulValueLen > kMaxAttributeBytes) {
      return std::unexpected(fmt::format("attribute length {} is not plausible", probe[i].ulValueLen));
    }
    buffers[i].assign(probe[i].ulValueLen, 0);
    // A null pointer makes the module report a length instead of copying, which is harmless for an
    // empty attribute: any length above 0 is refused after the fetch.
    fetch[n] = CK_ATTRIBUTE{probe[i].type, buffers[i].empty() ? nullptr : buffers[i].data(), probe[i].ulValueLen};
    // Remembers which probe entry a fetch entry came from. If CKA_VALUE is unavailable, CKA_ID is
    // fetched as entry 0 and which[0] is 1.
    which[n] = i;
    ++n;
  }
  CertObject out;
  if (n == 0) return out;
  rv = fl->C_GetAttributeValue(session, object, fetch.data(), n);
  if (rv != CKR_OK) return std::unexpected(call_error(rv, "C_GetAttributeValue"));
  for (CK_ULONG k = 0; k < n; ++k) {
    const std::size_t i = which[k];
    if (fetch[k].ulValueLen == CK_UNAVAILABLE_INFORMATION) continue;
    // Without this check the resize below would grow the buffer and pad the attribute with zeros.
    if (fetch[k].ulValueLen > buffers[i].size()) {
      return std::unexpected(std::string("the module returned more bytes than it announced"));
    }
    buffers[i].resize(fetch[k].ulValueLen);
    if (probe[i].type == CKA_VALUE) out.value = std::move(buffers[i]);
    else out.id = std::move(buffers[i]);
  }
  return out;
}

// Collects the handles of every certificate object; the search is always
// ended once it has begun.
std::expected<std::vector<CK_OBJECT_HANDLE>, std::string> find_certificates(CK_FUNCTION_LIST* fl,
                                                                            CK_SESSION_HANDLE session) {
  // A null C_FindObjects is noticed only inside the loop, after the search has begun, so that it
  // leaves by the same path as a failed call and the search is still ended.
  if (fl->C_FindObjectsInit == nullptr) return std::unexpected(missing_function());
  CK_OBJECT_CLASS klass = CKO_CERTIFICATE;
  CK_ATTRIBUTE tmpl{CKA_CLASS, &klass, sizeof klass};
  CK_RV rv = fl->C_FindObjectsInit(session, &tmpl, 1);
  if (rv != CKR_OK) return std::unexpected(call_error(rv, "C_FindObjectsInit"));
  std::vector<CK_OBJECT_HANDLE> handles;
  std::optional<std::string> failure;
  for (;;) {
    if (fl->C_FindObjects == nullptr) {
      failure = missing_function();
      break;
    }
    std::array<CK_OBJECT_HANDLE, kFindBatch> batch{};
    CK_ULONG got = 0;
    rv = fl->C_FindObjects(session, batch.data(), kFindBatch, &got);
    if (rv != CKR_OK) {
      failure = call_error(rv, "C_FindObjects");
      break;
    }
    // Keeps the insert below inside the batch array even if the module claims more handles than it
    // was given room for.
    got = std::min(got, kFindBatch);
    handles.insert(handles.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(got));
    // 23 certificates take three calls (10, 10, 3). With exactly 20 a third call is needed, which
    // returns 0.
    if (got < kFindBatch) break;
  }
  // Runs before the failure is returned, because a session left with an active search refuses to
  // start another one. Its own result does not change what was found.
  if (fl->C_FindObjectsFinal != nullptr) (void)fl->C_FindObjectsFinal(session);
  if (failure) return std::unexpected(*failure);
  return handles;
}

void close_session(CK_FUNCTION_LIST* fl, CK_SESSION_HANDLE session) {
  if (fl->C_CloseSession != nullptr) (void)fl->C_CloseSession(session);
}

bool all_digits(const unsigned char* p, std::size_t n) {
  return std::all_of(p, p + n, [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only and checks nothing itself, so all_digits has to pass first. The longest
// field read here is the four-digit year, far from overflowing an int.
int number(const unsigned char* p, std::size_t n) {
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
  return v;
}

}  // namespace

// The field has no terminating zero, hence the fixed array length. "2024022923595900" passes,
// while the same text with year 2023 fails in date.ok() because that year has no 29 February. The
// last two characters need only be digits.
bool token_utc_time_valid(const unsigned char (&t)[16]) {
  if (!all_digits(t, 16)) return false;
  const int year = number(t, 4), month = number(t + 4, 2), day = number(t + 6, 2);
  const int hour = number(t + 8, 2), minute = number(t + 10, 2), second = number(t + 12, 2);
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  return date.ok() && hour < 24 && minute < 60 && second < 60;
}

std::expected<CertScan, TokenWorkerError> pkcs11_list_certs(const LoadedModule& loaded) {
  CK_FUNCTION_LIST* fl = loaded.module->functions();
  auto slots = slots_with_token(fl);
  if (!slots) return std::unexpected(TokenWorkerError::Session{slots.error()});
  if (slots->empty()) return std::unexpected(TokenWorkerError::NoTokenPresent{});

  CertScan scan;
  scan.slots_with_token = slots->size();
  // Asked once for the whole scan, so that with debug logging off no holder name is extracted from
  // any certificate.
  const bool debug = logging::enabled(logging::Level::Debug, kTarget);

  for (const CK_SLOT_ID slot : *slots) {
    logging::debug(kTarget, "scanning slot {} for certificates", slot);

    TokenIdentity token;
    if (auto id = read_token_identity(fl, slot)) {
      token = std::move(*id);
    } else {
      // Tried only after the ordinary read has failed. Both errors are logged if this fails too,
      // since id is still in scope in the else branch.
      auto raw = read_identity_raw(loaded.module->load_path(), slot);
      if (!raw) {
        logging::warn(kTarget, "could not read token info on slot {}: {} (raw rv=0x{:x})", slot, id.error(),
                      raw.error());
        // The slot is left before a session is opened, so it counts here and not in slots_failed.
        ++scan.token_info_unreadable;
        continue;
      }
      logging::debug(kTarget, "token info of slot {} read through the raw function list after: {}", slot,
                     id.error());
      token = std::move(*raw);
    }

    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    // Without CKF_RW_SESSION the session is read-only; CKF_SERIAL_SESSION is required by the
    // standard. The code used for a null pointer is a placeholder, as the log text below tests the
    // pointer itself.
    const CK_RV open_rv = fl->C_OpenSession != nullptr
                              ? fl->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session)
                              : CKR_FUNCTION_NOT_SUPPORTED;
    if (fl->C_OpenSession == nullptr || open_rv != CKR_OK) {
      logging::warn(kTarget, "could not open session on slot {}: {}", slot,
                    fl->C_OpenSession == nullptr ? missing_function() : call_error(open_rv, "C_OpenSession"));
      ++scan.slots_failed;
      continue;
    }

    auto handles = find_certificates(fl, session);
    if (!handles) {
      logging::warn(kTarget, "certificate search failed on slot {}: {}", slot, handles.error());
      // The loop moves on from here, so the session must be closed on this path as well as at the
      // end of the slot.
      close_session(fl, session);
      ++scan.slots_failed;
      continue;
    }

    for (const CK_OBJECT_HANDLE handle : *handles) {
      auto object = read_cert_object(fl, session, handle);
      if (!object) {
        logging::warn(kTarget, "reading the attributes of certificate handle {} on slot {} failed: {}", handle,
                      slot, object.error());
        // Skips this object only. No counter in CertScan changes, so the log is the one trace of a
        // dropped certificate.
        continue;
      }
      if (!object->value) {
        logging::warn(kTarget, "certificate handle {} on slot {} had no Value attribute", handle, slot);
        continue;
      }
      // Refers into object, so object->value must stay in place until the debug line below has
      // used it. Moving object->id out does not disturb it.
      const std::vector<std::uint8_t>& der = *object->value;
      auto fields = parse_certificate_der(der);
      if (!fields) {
        logging::warn(kTarget, "skipping unparseable certificate on slot {}: {}", slot, fields.error());
        continue;
      }
      CertInfo info;
      info.thumbprint = app_dirs::sha256_hex(std::span<const std::uint8_t>(der));
      info.subject = std::move(fields->subject);
      info.issuer = std::move(fields->issuer);
      info.valid_from = std::move(fields->valid_from);
      info.valid_to = std::move(fields->valid_to);
      info.der = der;
      info.ckaid = std::move(object->id);
      info.slot_id = slot;
      info.object_handle = handle;
      // Copied and not moved, because the next certificate of the same slot needs the identity
      // again.
      info.token = token;
      if (debug) {
        // The holder's name only; identification numbers are masked.
        logging::debug(kTarget, "found cert: holder={} thumbprint={}", text::redact_ids(certificate_holder(der)),
                       info.thumbprint);
      }
      scan.certs.push_back(std::move(info));
    }
    close_session(fl, session);
  }
  return scan;
}

}  // namespace dravik_qes_core::pkcs11
