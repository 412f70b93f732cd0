/*
 * Works out the wording of a visible signature from a policy, the signer and issuer names and the
 * signing time. Names are picked out of distinguished-name text, and fill_placeholders turns the
 * policy's lines into final strings. appearance_text_lines is the outer step: it keeps that result
 * when it is visible, puts a default stamp in its place otherwise, and applies the emblem rules
 * last to either one. Nothing is kept between calls.
 */
#include "appearance/stamp_text.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "appearance/text_util.h"
#include "util/clock.h"
#include "util/utf8.h"

namespace dravik_qes_core::appearance {

namespace {

// Only A to Z change; other bytes pass through, so UTF-8 text stays intact and the locale plays no
// part.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Going on behind the inserted text keeps a replacement that contains the searched text from
    // being replaced again without end.
    pos += to.size();
  }
}

}  // namespace

// Splits the text at commas without a backslash before them and returns the value of the first
// part whose key matches, ignoring ASCII case. From "CN=A\, B, O=Org" the key "CN" gives "A\, B":
// the backslash stays in the value. The '=' must follow the key directly, so "C" does not match
// "CN=A".
std::optional<std::string> dn_attribute(std::string_view text, std::string_view key) {
  std::vector<std::string> parts;
  std::string cur;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      cur.push_back(c);
      // The escaped character may be a multi-byte UTF-8 sequence: take it whole.
      std::size_t j = i + 1;
      std::size_t len = 1;
      unsigned char lead = static_cast<unsigned char>(text[j]);
      if (lead >= 0xF0) len = 4; else if (lead >= 0xE0) len = 3; else if (lead >= 0xC0) len = 2;
      cur.append(text.substr(j, len));
      // The loop's own ++i then moves to the character behind the escaped one.
      i = j + len - 1;
      continue;
    }
    if (c == ',') {
      parts.push_back(std::move(cur));
      cur.clear();
      continue;
    }
    cur.push_back(c);
  }
  parts.push_back(std::move(cur));
  for (const auto& raw : parts) {
    std::string part = trim_unicode(raw);
    if (part.size() > key.size() && ascii_iequal(std::string_view(part).substr(0, key.size()), key) &&
        part[key.size()] == '=') {
      return part.substr(key.size() + 1);
    }
  }
  return std::nullopt;
}

SignerNames signer_issuer_cn(std::string_view subject_text, std::string_view issuer_text) {
  // The common name wins over the organisation; with neither, the name is empty and not an error.
  auto pick = [](std::string_view t) {
    if (auto cn = dn_attribute(t, "CN")) return *cn;
    if (auto o = dn_attribute(t, "O")) return *o;
    return std::string();
  };
  return SignerNames{pick(subject_text), pick(issuer_text)};
}

bool email_key_alias(std::string_view key) {
  std::string k = ascii_lower(key);
  return k == "email" || k == "e_posta" || k == "e-posta" || k == "eposta" || k == "mail";
}

std::string replace_placeholders(std::string_view text, const SignerNames& names, std::string_view date_text) {
  std::string s(text);
  replace_all(s, "{signer_name}", names.subject_name);
  replace_all(s, "{eshs_issuer}", names.issuer_name);
  replace_all(s, "{sign_date}", date_text);
  return s;
}

// Takes the first letter of the first and of the last word, so middle names are skipped: "ali can
// ince" gives "Aİ", and a single word gives one initial. front() is valid because split_words
// returns no empty word.
std::optional<std::string> initials_of(std::string_view name) {
  auto words = split_words(name);
  if (words.empty()) return std::nullopt;
  auto first_char = [](const std::string& w) { return util::utf8_decode_lossy(w).front(); };
  std::string out = upper_tr(first_char(words.front()));
  if (words.size() >= 2) out += upper_tr(first_char(words.back()));
  return out;
}

// A custom line takes its own text, while the others choose a value by key, and an unknown key
// leaves it empty. The date is written year first, as 2024-03-05, unlike the day-first date of the
// default stamp.
ResolvedAppearance fill_placeholders(const AppearancePolicy& policy, const SignerNames& names, CalendarDate date) {
  std::string date_text = fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
  ResolvedAppearance r;
  for (const auto& line : policy.text_lines) {
    if (!line.enabled || email_key_alias(line.key)) continue;
    std::string value;
    if (line.source == LineSource::Custom) {
      value = line.custom_value.value_or("");
    } else {
      std::string k = ascii_lower(line.key);
      if (k == "name" || k == "ad_soyad" || k == "signer_name") {
        value = names.subject_name;
      } else if (k == "eshs" || k == "issuer" || k == "eshs_issuer") {
        value = names.issuer_name;
      } else if (k == "date" || k == "tarih" || k == "sign_date" || k == "sign_time") {
        // "sign_time" is the date line of every new template place; without it that ticked line never showed.
        value = date_text;
      }
    }
    std::string filled = replace_placeholders(value, names, date_text);
    // A line that is blank after filling is left out, so a missing name or an unknown key leaves
    // no gap in the stamp.
    if (!is_blank(filled)) r.lines.push_back(std::move(filled));
  }
  if (policy.title) r.title = replace_placeholders(*policy.title, names, date_text);
  if (policy.heading) r.heading = replace_placeholders(*policy.heading, names, date_text);
  r.image_ref = policy.image_ref;
  r.initials = initials_of(names.subject_name);
  if (policy.show_legal_note) r.legal_note = kLegalNote;
  r.font_size = policy.font_size;
  r.border = policy.border;
  r.layout = policy.layout;
  // Keeps the ratio within 10 to 70: 5 becomes 10 and 90 becomes 70.
  r.image_ratio = std::clamp<std::uint8_t>(policy.image_ratio, 10, 70);
  return r;
}

// Subtracting the offset gives UTC, and three hours are then added. 23:30:00 on 31 January 2024 at
// offset zero therefore reads "01.02.2024 02:30:00 +03:00", with the day and month carried over.
std::string default_date_line(const StampTime& t) {
  // Each part needs its own sign: minus 3:30 arrives as -3 and -30 and gives -12600 seconds.
  std::int64_t offset = static_cast<std::int64_t>(t.offset_hours) * 3600 + t.offset_minutes * 60 + t.offset_seconds;
  std::int64_t secs = util::days_from_civil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) * 86400 +
                      t.hour * 3600 + t.minute * 60 + t.second - offset + 3 * 3600;
  // Rounds down for negative seconds, where plain division would round toward zero: -1 gives day
  // -1 and a remainder of 86399, which is 23:59:59.
  std::int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  std::int64_t rem = secs - days * 86400;
  int y, m, d;
  util::civil_from_days(days, y, m, d);
  return fmt::format("{}{:02}.{:02}.{:04} {:02}:{:02}:{:02} +03:00", kDateLinePrefix, d, m, y, rem / 3600,
                     (rem % 3600) / 60, rem % 60);
}

ResolvedAppearance appearance_text_lines(const AppearancePolicy& policy, const SignerNames& names,
                                         const StampTime& time, std::optional<std::string> logo) {
  ResolvedAppearance r = fill_placeholders(policy, names, CalendarDate{time.year, time.month, time.day});
  if (appearance_is_visible(r)) {
    // The offered logo only fills an empty image area; a reference set by the policy wins.
    if (!r.image && !r.image_ref) r.image = std::move(logo);
  } else {
    // The default stamp carries the legal note whatever show_legal_note says, but font size,
    // border, layout and ratio still follow the policy.
    ResolvedAppearance d;
    d.lines = {names.issuer_name, default_date_line(time)};
    d.heading = names.subject_name;
    d.image = std::move(logo);
    d.initials = initials_of(names.subject_name);
    d.legal_note = kLegalNote;
    d.font_size = policy.font_size;
    d.border = policy.border;
    d.layout = policy.layout;
    d.image_ratio = std::clamp<std::uint8_t>(policy.image_ratio, 10, 70);
    r = std::move(d);
  }
  // Comes after both branches so that a hidden emblem also removes the logo and initials set
  // above.
  if (!policy.show_emblem) {
    r.image.reset();
    r.image_ref.reset();
    r.initials.reset();
  } else if (r.image || r.image_ref) {
    // Beside a picture, a line that consists only of the stamp word is dropped; a longer line
    // containing it stays.
    std::erase_if(r.lines, [](const std::string& l) { return trim_unicode(l) == kStampWord; });
  }
  return r;
}

// Custom lines are left alone; true tells the caller that at least one line was altered.
bool strip_cert_line_values(std::vector<TextLine>& lines) {
  bool changed = false;
  for (auto& l : lines) {
    if (l.source == LineSource::FromCert && l.custom_value) {
      l.custom_value.reset();
      changed = true;
    }
  }
  return changed;
}

}  // namespace dravik_qes_core::appearance
