/*
 * Reduces a failure text to a short comma-separated list of known facts, dropping all other
 * wording. Patterns from the report code find the names and numbers, and a plain search finds
 * time-outs.
 */
#include "real/worker/failure_summary.h"

#include <algorithm>
#include <vector>

#include "report/redact.h"
#include "text/lower_root.h"

namespace dravik_sistem_kontrol::real::worker {

std::string failure_summary(std::string_view text) {
  std::vector<std::string> parts;
  report::ckr_name_pattern().for_each_match(text, [&](const report::PatternMatch& m) {
    std::string name(m.group(text, 0));
    // A name that occurs twice is listed once, at the place of its first occurrence.
    if (std::find(parts.begin(), parts.end(), name) == parts.end()) parts.push_back(std::move(name));
  });
  // Takes the first exit code alone; the signal below is handled the same way.
  if (auto m = report::exit_code_pattern().find(text)) {
    parts.push_back("çıkış kodu " + std::string(m->group(text, 1)));
  }
  if (auto m = report::signal_pattern().find(text)) {
    parts.push_back("sinyal " + std::string(m->group(text, 1)));
  }
  // Lowered so that "Timed out" matches too. However many of the three phrasings occur, one part
  // is added.
  const std::string lower = dravik_qes_core::text::lower_root(text);
  if (lower.find("timed out") != std::string::npos || lower.find("timeout") != std::string::npos ||
      lower.find("zaman aşımı") != std::string::npos) {
    parts.push_back("zaman aşımı");
  }
  if (parts.empty()) return "ayrıntı yok";
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

}  // namespace dravik_sistem_kontrol::real::worker
