/*
 * Maps signing-engine failures to bulk codes, builds the failure text shown for a code, and
 * compares two paths as plain text. bulk_error_code picks a code by the type held in the error's
 * variant and leaves blocked signings to refusal_code; the resulting code can then go to
 * bulk_failure_message, which adds the timestamp note. same_path walks both paths in step, drawing
 * one name at a time from each through next_name and next_component, so it never reads the disk.
 */
#include "bulk/run_helpers.h"

#include <type_traits>
#include <variant>

#include "telemetry/telemetry.h"

namespace dravik_zozo_derez::bulk {
namespace {

namespace pades = dravik_qes_core::pades;
using B = BulkErrorKind;

BulkErrorKind refusal_code(pades::DocMdpRefusal refusal) {
  switch (refusal) {
    case pades::DocMdpRefusal::Certified: return B::BELGE_SERTIFIKALI;
    case pades::DocMdpRefusal::Unreadable: return B::BELGE_IZINLERI_OKUNAMADI;
    case pades::DocMdpRefusal::EmbeddedFiles: return B::PDF_EMBEDDED_FILES_REJECTED;
    case pades::DocMdpRefusal::EmbeddedFilesUnreadable: return B::PDF_EMBEDDED_FILES_UNREADABLE;
    case pades::DocMdpRefusal::Encrypted: return B::PAROLALI_PDF;
    case pades::DocMdpRefusal::AmbiguousStructure: return B::PDF_YAPISI_BELIRSIZ;
  }
  // Reached only by a value outside the cases above. Leaving out a default label lets the compiler
  // warn when an enumerator has no case.
  return B::HAZIRLAMA_HATASI;
}

// The next component of `path` from `pos` (separators skipped), or an empty view at the end.
std::string_view next_component(std::string_view path, std::size_t& pos) {
  while (pos < path.size() && path[pos] == '/') ++pos;
  std::size_t start = pos;
  while (pos < path.size() && path[pos] != '/') ++pos;
  // `pos` now stands just past the component, so the next call goes on from there. An empty view
  // can only mean the end, because separators were skipped first.
  return path.substr(start, pos - start);
}

// The first name that counts: a leading "." is kept (only in a relative path), later ones are dropped.
std::string_view next_name(std::string_view path, std::size_t& pos, bool leading) {
  for (;;) {
    std::string_view c = next_component(path, pos);
    if (c.empty()) return c;
    // "./a" gives "." and then "a", while "/./a" gives only "a" and "a/./b" gives "a" and "b".
    // Calling front() is valid here because a non-empty component needs a non-empty path.
    if (c == "." && !(leading && path.front() != '/')) {
      leading = false;
      continue;
    }
    return c;
  }
}

}  // namespace

BulkErrorCode bulk_error_code(const pades::PadesError& error) {
  return std::visit(
      [](const auto& e) -> BulkErrorCode {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, pades::PadesError::NotImplemented>) return B::HAZIRLAMA_HATASI;
        else if constexpr (std::is_same_v<T, pades::PadesError::ContentSizeInsufficient>) return B::FINALIZE_HATASI;
        else if constexpr (std::is_same_v<T, pades::PadesError::Pdf>) return B::BOZUK_PDF;
        else if constexpr (std::is_same_v<T, pades::PadesError::Cms>) return B::FINALIZE_HATASI;
        else if constexpr (std::is_same_v<T, pades::PadesError::UnsupportedKey>) return B::ANAHTAR_TURU_DESTEKLENMIYOR;
        else if constexpr (std::is_same_v<T, pades::PadesError::SignatureInvalid>) return B::ZOZO_DOGRULANAMADI;
        else if constexpr (std::is_same_v<T, pades::PadesError::SignerRefMismatch>) return B::ZOZO_DOGRULANAMADI;
        else if constexpr (std::is_same_v<T, pades::PadesError::InvalidRole>) return B::HAZIRLAMA_HATASI;
        else if constexpr (std::is_same_v<T, pades::PadesError::Sign>) return B::HAZIRLAMA_HATASI;
        else if constexpr (std::is_same_v<T, pades::PadesError::TimestampRejected>) return B::TSA_HATASI;
        else if constexpr (std::is_same_v<T, pades::PadesError::SigningBlocked>) return refusal_code(e.refusal);
        else if constexpr (std::is_same_v<T, pades::PadesError::Appearance>) return B::HAZIRLAMA_HATASI;
        else {
          // An alternative added to the variant without its own branch stops the build here
          // instead of being reported as a failed self-check.
          static_assert(std::is_same_v<T, pades::PadesError::SelfCheckFailed>);
          telemetry::report_telemetry_event("oz_denetim", pades::self_check_code_name(e.code));
          return B::CIKTI_DOGRULANAMADI;
        }
      },
      error.variant());
}

std::string bulk_failure_message(BulkErrorCode code, std::uint64_t timestamps_used) {
  return with_timestamp_note(bulk_error_message(code), timestamps_used);
}

std::string with_timestamp_note(std::string_view message, std::uint64_t timestamps_used) {
  if (timestamps_used == 0) return std::string(message);
  while (!message.empty() && message.back() == '.') message.remove_suffix(1);
  // With two timestamps used, "Hata." becomes "Hata. Belge yazılmadı. 2 zaman damgası
  // kullanıldı."; the stops were stripped first so that none is doubled.
  std::string out(message);
  out += ". Belge yazılmadı. ";
  out += std::to_string(timestamps_used);
  out += " zaman damgası kullanıldı.";
  return out;
}

bool same_path(const std::optional<std::string_view>& first, std::string_view second) {
  if (!first) return false;
  std::string_view a = *first;
  if (a == second) return true;
  bool a_root = !a.empty() && a.front() == '/';
  bool b_root = !second.empty() && second.front() == '/';
  // The walk below skips separators, so without this test "/a" and "a" would compare equal.
  if (a_root != b_root) return false;
  std::size_t pa = 0, pb = 0;
  bool leading = true;
  for (;;) {
    std::string_view ca = next_name(a, pa, leading);
    std::string_view cb = next_name(second, pb, leading);
    leading = false;
    if (ca != cb) return false;
    // The names are equal here, so one empty name means both paths ended together. For "a" and
    // "a/b" the second round compares "" with "b" and has already returned false.
    if (ca.empty()) return true;
  }
}

}  // namespace dravik_zozo_derez::bulk
