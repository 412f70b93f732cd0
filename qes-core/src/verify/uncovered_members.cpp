// The verdict and the name list of a container whose signature leaves members uncovered.
#include "verify/uncovered_members.h"

#include "text/sanitize.h"

namespace dravik_qes_core::verify {

void mark_not_wholly_signed(SignatureReport& s) {
  if (s.verdict != VerdictTr::Gecerli) return;
  s.verdict = VerdictTr::Dogrulanamadi;
  s.indication = Indication::Indeterminate;
  s.assurance = Assurance::NotPassing;
}

std::string member_names_text(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += text::sanitize_display_text(name);
  }
  return out;
}

}  // namespace dravik_qes_core::verify
