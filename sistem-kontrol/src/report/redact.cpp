// The eight fixed patterns and report_redact.
#include "report/redact.h"

#include "text/redact.h"

namespace dravik_sistem_kontrol::report {

namespace {
// What stands in for the rest of a text that the engine could not finish
// scanning (only reachable through its resource limits).
constexpr std::string_view kUnscanned = "<gizli>";

// Stands in, for the file-name search only, for a bracket that cannot be
// part of a pair: any character the name part takes that is neither a word
// character nor a separator, a dot or a bracket.
constexpr char kLoneBracket = '!';

// A copy of `text` in which every "(" or "[" with no closing bracket anywhere
// after it, and every ")" or "]" with no opening bracket anywhere before it,
// is kLoneBracket. The check's own texts close what they open, so their
// brackets still stop a name; a user's "Sözleşme (son.pdf" or "x)y.pdf" no
// longer does.
std::string with_lone_brackets_neutral(std::string_view text) {
  std::string copy(text);
  const std::size_t first_open = text.find_first_of("([");
  const std::size_t last_close = text.find_last_of(")]");
  for (std::size_t i = 0; i < copy.size(); ++i) {
    const char c = copy[i];
    if ((c == '(' || c == '[') && (last_close == std::string_view::npos || i > last_close)) {
      copy[i] = kLoneBracket;
    } else if ((c == ')' || c == ']') && (first_open == std::string_view::npos || i < first_open)) {
      copy[i] = kLoneBracket;
    }
  }
  return copy;
}

// A file name with a digits-only extension ("belge.001") inside a path under a
// user folder. Elsewhere such a tail is a version or a date ("/1.2.3",
// "SM/Kurum ... 15.03.2027") and stays; the name stops at the punctuation that
// follows a path in a sentence and never takes an earlier "<file>" mask.
const Pattern& user_path_digits_pattern() {
  static const Pattern p(
      R"((?i)(?P<head>\b(?:users|home)[/\\]+<user>[/\\]+(?:[^/\\\n]+[/\\]+)*?)(?P<name>[^/\\\n:;<>"]{1,120})\.(?P<ext>[0-9]{1,8})\b)");
  return p;
}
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
  // The name part holds brackets only as balanced pairs and the extension at
  // least one letter: otherwise the pattern ran from "PC/SC" across a sentence
  // to a host name in parentheses, or ate versions and dates ("/1.2.3",
  // "SM/Kurum ... 15.03.2027") that the rows show on purpose.
  static const Pattern p(
      R"((?P<sep>[/\\]+)(?:[^/\\()\[\]]|\([^/\\()\[\]]*\)|\[[^/\\()\[\]]*\]){1,120}\.(?P<ext>(?=[0-9]{0,7}[A-Za-z])[A-Za-z0-9]{1,8})\b)");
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
  const std::string neutral = with_lone_brackets_neutral(s);
  const std::string_view subject = neutral;
  s = files.replace_all(
      subject, s,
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
  s = user_path_digits_pattern().replace_all_template(s, "${head}<file>.${ext}", kUnscanned);

  s = email_pattern().replace_all_template(s, "<e-posta>", kUnscanned);
  s = dn_attribute_pattern().replace_all_template(s, "${k}=<gizli>", kUnscanned);
  return dravik_qes_core::text::redact_ids(s);
}

}  // namespace dravik_sistem_kontrol::report
