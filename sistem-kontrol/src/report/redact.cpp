// The eight fixed patterns and report_redact.
#include "report/redact.h"

#include "text/redact.h"

namespace dravik_sistem_kontrol::report {

namespace {
// What stands in for the rest of a text that the engine could not finish
// scanning (only reachable through its resource limits).
constexpr std::string_view kUnscanned = "<gizli>";

}  // namespace

const Pattern& url_credential_pattern() {
  static const Pattern p(R"((?i)\b([a-z][a-z0-9+.\-]*://)[^/\s@]+@)");
  return p;
}

const Pattern& user_folder_pattern() {
  static const Pattern p(R"((?i)\b(?P<prefix>users|home)(?P<sep1>[/\\]+)[^/\\]+(?P<suffix>[/\\]+))");
  return p;
}

const Pattern& file_name_pattern() {
  // Exactly as the redaction rules write it: any name part, any extension of letters or digits. A narrower
  // pattern would keep "PC/SC" or "15.03.2027" readable, and with them "/mnt/usb/sozlesme.001".
  static const Pattern p(R"((?P<sep>[/\\]+)[^/\\]{1,120}\.(?P<ext>[A-Za-z0-9]{1,8})\b)");
  return p;
}

const Pattern& email_pattern() {
  static const Pattern p(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})");
  return p;
}

const Pattern& dn_attribute_pattern() {
  // The unquoted value's repetition is possessive: nothing follows it, so the
  // matches are the same and long values cannot make the engine backtrack.
  static const Pattern p(
      R"((?i)\b(?P<k>CN|SERIALNUMBER|GIVENNAME|GN|G|SURNAME|SN|TITLE|T|OU|UID|PSEUDONYM|EMAILADDRESS|E|(?:OID\.)?2\.5\.4\.(?:3|4|5|11|12|42|65)|(?:OID\.)?1\.2\.840\.113549\.1\.9\.1)\s*=\s*(?:"(?:[^"\\]|\\.)*"|(?:\\.|[^,;+/\n\\])++))");
  return p;
}

const Pattern& ckr_name_pattern() {
  static const Pattern p(R"(\bCKR_[A-Z0-9_]+\b)");
  return p;
}

const Pattern& exit_code_pattern() {
  static const Pattern p(R"((?i)\bcode[ =:]*(?:Some\()?(-?\d+))");
  return p;
}

const Pattern& signal_pattern() {
  static const Pattern p(R"((?i)\bsignal[ =:]*(?:Some\()?(\d+))");
  return p;
}

std::string report_redact(std::string_view text) {
  std::string s = url_credential_pattern().replace_all_template(text, "${1}<gizli>@", kUnscanned);
  s = user_folder_pattern().replace_all_template(s, "${prefix}${sep1}<user>${suffix}", kUnscanned);

  const Pattern& files = file_name_pattern();
  const std::size_t sep_group = *files.group_number("sep");
  const std::size_t ext_group = *files.group_number("ext");
  const std::string subject = s;
  s = files.replace_all(
      subject,
      [&](const PatternMatch& m) {
        std::string_view sep = m.group(subject, sep_group);
        std::size_t begin = m.groups[0]->begin;
        // The host of a link ("scheme://host.tld") keeps its name.
        if (sep == "//" && begin > 0 && subject[begin - 1] == ':') {
          return std::string(m.group(subject, 0));
        }
        std::string r(sep);
        r += "<file>.";
        r += m.group(subject, ext_group);
        return r;
      },
      kUnscanned);

  s = email_pattern().replace_all_template(s, "<e-posta>", kUnscanned);
  s = dn_attribute_pattern().replace_all_template(s, "${k}=<gizli>", kUnscanned);
  return dravik_qes_core::text::redact_ids(s);
}

}  // namespace dravik_sistem_kontrol::report
