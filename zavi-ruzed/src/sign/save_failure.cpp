/*
 * Sorts the errno of a failed save into a cause and words that cause for the user. The short
 * clause and the full message share the same mapping, so they give the same reason for the same
 * error.
 */
#include "sign/save_failure.h"

#include <cerrno>

namespace dravik_zozo_derez::sign {

namespace {

constexpr std::string_view kNotWritten = "İmzalı dosya yazılamadı";

}  // namespace

SaveFailureCause save_failure_cause(int os_error) {
  switch (os_error) {
    case ENOSPC:
    case EDQUOT:
      return SaveFailureCause::NoSpace;
    case EACCES:
    case EPERM:
      return SaveFailureCause::NoPermission;
    case EROFS:
      return SaveFailureCause::ReadOnly;
    case ENOENT:
    case ENOTDIR:
      return SaveFailureCause::Vanished;
    // Also takes 0, which sign_finalize passes when the failure was not a write error.
    default:
      return SaveFailureCause::Other;
  }
}

std::string_view save_failure_reason(SaveFailureCause cause) {
  switch (cause) {
    case SaveFailureCause::NoSpace: return "Hedef klasörde yeterli disk alanı yok";
    case SaveFailureCause::NoPermission: return "Hedef klasöre yazma izni yok, klasör izinlerini kontrol edin";
    case SaveFailureCause::ReadOnly: return "Hedef klasör salt okunur bir diskte, başka bir klasör seçin";
    case SaveFailureCause::Vanished: return "Hedef klasör bulunamadı, taşınmış veya silinmiş olabilir";
    case SaveFailureCause::Other: break;
  }
  // Placed after the switch, with no default label, so a compiler can warn about a new cause that
  // has no text.
  return kNotWritten;
}

std::string save_failure_text(int os_error) {
  const SaveFailureCause cause = save_failure_cause(os_error);
  std::string text(kNotWritten);
  text += '.';
  // Other is skipped because its reason is the opening sentence itself and would be said twice.
  // ENOSPC gives "İmzalı dosya yazılamadı. Hedef klasörde yeterli disk alanı yok."
  if (cause != SaveFailureCause::Other) {
    text += ' ';
    text += save_failure_reason(cause);
    text += '.';
  }
  return text;
}

}  // namespace dravik_zozo_derez::sign
