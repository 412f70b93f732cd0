/*
 * Names the kind of some content from its bytes, compares that with a declared media type and puts
 * the findings into a signature report. Control runs in two steps: content_inspect gathers the
 * sniffed kind, the macro verdict and the PDF scan, then mime_check turns that bundle into
 * report.content and warnings. Sniffing tries fixed signatures first and falls back to
 * text_kind_of, so a text result means that no signature matched. The functions share no state,
 * and only mime_check changes a report.
 */
#include "verify/signed_content.h"

#include <algorithm>
#include <array>

#include "pdf/content_scan.h"
#include "util/utf16.h"
#include "util/utf8.h"
#include "verify/office_macro_scan.h"
#include "verify/zip_reader.h"

namespace dravik_qes_core::verify {

namespace {

bool starts(std::string_view b, std::string_view prefix) { return b.substr(0, prefix.size()) == prefix; }

// The caller must make sure that four bytes exist from `at` on. The loop starts at the highest
// byte, so 80 00 00 00 gives 128; the cast keeps bytes from 0x80 up from being sign-extended.
std::uint32_t le32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// Vertical tab needs no place here: text_kind_of has already returned Unknown for it.
bool is_ws(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\f' || c == U'\r'; }

// Length of a UTF-8 sequence cut off by the end of the window (0 when the end is not a cut sequence). Only the
// start of a sequence that could still be valid counts: a lead byte that never starts one (C0, C1, F5 and up),
// or a second byte outside the lead's range, is an invalid sequence, not a cut one.
std::size_t cut_tail(std::string_view b) {
  // Three steps back are enough, because a cut four-byte sequence leaves at most three bytes. With
  // E2 82 at the end, 82 is skipped as a continuation byte, E2 needs 3 but has 2, and the result
  // is 2.
  for (std::size_t back = 1; back <= 3 && back <= b.size(); ++back) {
    const auto c = static_cast<std::uint8_t>(b[b.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    std::size_t need = 0;
    if (c >= 0xC2 && c <= 0xDF) need = 2;
    else if (c >= 0xE0 && c <= 0xEF) need = 3;
    else if (c >= 0xF0 && c <= 0xF4) need = 4;
    // `need` stays 0 for ASCII and for bytes that start no sequence, and equals `back` for a
    // complete one such as C3 A9; in these cases nothing is cut.
    if (need <= back) return 0;
    if (back >= 2) {
      const auto second = static_cast<std::uint8_t>(b[b.size() - back + 1]);
      std::uint8_t low = 0x80;
      std::uint8_t high = 0xBF;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
      if (second < low || second > high) return 0;
    }
    return back;
  }
  return 0;
}

// Unchecked means there is no rule for the declared type; mime_check then leaves mime_match empty
// instead of false.
enum class Match { Yes, No, Unchecked };

// Expects the lower-case form made by mime_normalize, since the comparisons are exact. The first
// rule that fits decides.
Match type_matches(const std::string& t, FileKind kind) {
  using K = FileKind;
  auto among = [&](std::initializer_list<K> kinds) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end() ? Match::Yes : Match::No;
  };
  if (t == "application/pdf" || t == "application/x-pdf") return among({K::Pdf});
  if (t == "image/jpeg" || t == "image/jpg" || t == "image/pjpeg") return among({K::Jpeg});
  if (t == "image/png") return among({K::Png});
  if (t == "image/gif") return among({K::Gif});
  if (t == "application/msword" || t == "application/vnd.ms-excel" || t == "application/vnd.ms-powerpoint" ||
      t == "application/vnd.ms-office" || t == "application/vnd.ms-outlook") {
    return among({K::Ole});
  }
  // An Office package is itself a ZIP, so it satisfies a declared ZIP. The reverse does not hold:
  // an openxmlformats type over a plain Zip is a mismatch.
  if (t == "application/zip" || t == "application/x-zip-compressed") return among({K::Zip, K::Ooxml});
  if (t == "application/octet-stream") return Match::Yes;
  if (t.size() >= 46 && t.starts_with("application/vnd.openxmlformats-officedocument.")) return among({K::Ooxml});
  if (t.size() >= 19 && t.starts_with("application/vnd.ms-") && t.ends_with(".macroenabled.12")) {
    return among({K::Ooxml});
  }
  if (t.starts_with("text/") || t == "application/xml" || t.ends_with("+xml")) {
    // Depends on the order of the FileKind enumerators: Xml and whatever is declared after it pass
    // as text, so reordering them changes the matches.
    return kind >= K::Xml ? Match::Yes : Match::No;
  }
  return Match::Unchecked;
}

// Each test is guarded by the length it needs, and the order matters: the more specific binary
// signatures come before the PDF search and the text check.
FileKind sniff_kind(std::string_view b) {
  const std::size_t n = b.size();
  if (n >= 3 && starts(b, "\xFF\xD8\xFF")) return FileKind::Jpeg;
  if (n >= 6 && (starts(b, "GIF87a") || starts(b, "GIF89a"))) return FileKind::Gif;
  if (n >= 8 && starts(b, std::string_view("\x89PNG\r\n\x1A\n", 8))) return FileKind::Png;
  if (n >= 8 && starts(b, std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))) return FileKind::Ole;
  // The literal is split because E is a hex digit and would otherwise become part of the \x7F
  // escape.
  if (n >= 4 && starts(b, "\x7F" "ELF")) return FileKind::Executable;
  if (n >= 4) {
    for (std::string_view m : {std::string_view("\xFE\xED\xFA\xCE", 4), std::string_view("\xFE\xED\xFA\xCF", 4),
                               std::string_view("\xCE\xFA\xED\xFE", 4), std::string_view("\xCF\xFA\xED\xFE", 4)}) {
      if (starts(b, m)) return FileKind::Executable;
    }
  }
  // Content too short for the next signatures still gets a text check; empty content ends as
  // Unknown.
  if (n < 2) return text_kind_of(b);
  if (starts(b, "MZ") && n >= 64) {
    // The four-byte offset field sits at 60, hence the minimum of 64 bytes. Holding it in 64 bits
    // keeps pe + 4 from wrapping for offsets near 0xFFFFFFFF. An "MZ" start without the PE mark
    // falls through to the later tests.
    const std::uint64_t pe = le32(b, 60);
    if (pe + 4 <= n && b.substr(static_cast<std::size_t>(pe), 4) == std::string_view("PE\0\0", 4)) {
      return FileKind::Executable;
    }
  }
  if (n < 4) return text_kind_of(b);
  if (starts(b, std::string_view("PK\x03\x04", 4)) || starts(b, std::string_view("PK\x05\x06", 4))) {
    // If the names can't be listed, the signature alone still decides Zip; Ooxml needs a listed
    // content types entry.
    auto names = zip_list_names(b, 65535);
    if (!names) return FileKind::Zip;
    return zip_has_content_types(*names) ? FileKind::Ooxml : FileKind::Zip;
  }
  if (n < 5) return text_kind_of(b);
  // The marker may follow other bytes but must lie wholly within the first 1024, so 1019 is the
  // last offset at which it is found.
  const std::size_t pdf = b.substr(0, 1024).find("%PDF-");
  if (pdf != std::string_view::npos) return FileKind::Pdf;
  return text_kind_of(b.substr(0, 4096));
}

}  // namespace

// Judges at most the first 4096 bytes; what follows has no influence. A byte order mark selects
// UTF-16, and without one the bytes must be UTF-8.
FileKind text_kind_of(std::string_view bytes) {
  const std::string_view w = bytes.substr(0, 4096);
  std::u32string text;
  if (w.size() >= 2 && starts(w, "\xFF\xFE")) {
    text = util::utf16_decode_lossy(w.substr(2), true);
  } else if (w.size() >= 2 && starts(w, "\xFE\xFF")) {
    text = util::utf16_decode_lossy(w.substr(2), false);
  } else {
    std::string_view u = w;
    if (u.size() > 2 && starts(u, "\xEF\xBB\xBF")) u.remove_prefix(3);
    // The window can end inside a character. 4095 ASCII bytes followed by the first byte of "é"
    // fail as a whole, but pass once that one byte is dropped.
    if (!util::utf8_valid(u)) {
      const std::size_t cut = cut_tail(u);
      if (cut == 0 || !util::utf8_valid(u.substr(0, u.size() - cut))) return FileKind::Unknown;
      u.remove_suffix(cut);
    }
    text = util::utf8_decode_lossy(u);
  }
  if (text.empty()) return FileKind::Unknown;
  for (char32_t c : text) {
    // One replacement character is enough for Unknown, even where valid UTF-8 really contains it.
    if (c == U'\uFFFD') return FileKind::Unknown;
    const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    if (control && c != U'\t' && c != U'\n' && c != U'\f' && c != U'\r') return FileKind::Unknown;
  }
  const auto first = std::find_if_not(text.begin(), text.end(), is_ws);
  // Only the first non-blank character is looked at, so HTML counts as Xml too. Text made of
  // blanks alone is Text.
  if (first != text.end() && *first == U'<') return FileKind::Xml;
  return FileKind::Text;
}

// Compares whole names with ASCII case folded: "[Content_Types].xml" matches, the same name inside
// a folder does not. The size test also keeps kName[i] in range.
bool zip_has_content_types(const std::vector<std::string>& names) {
  constexpr std::string_view kName = "[content_types].xml";
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
    if (n.size() != kName.size()) return false;
    for (std::size_t i = 0; i < n.size(); ++i) {
      char c = n[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != kName[i]) return false;
    }
    return true;
  });
}

ContentInspection content_inspect(std::string_view content) {
  ContentInspection out;
  out.kind = sniff_kind(content);
  out.macro = office_macro_scan(content);
  // For other kinds pdfa3 stays empty, which is how mime_check knows to skip the embedded-file
  // verdict.
  if (out.kind == FileKind::Pdf) {
    const pdf::ActiveContentScan scan = pdf::pdf_active_content_scan(content);
    out.pdfa3 = scan.pdfa3;
    out.embedded = scan.embedded;
  }
  return out;
}

// Drops parameters, blanks and case: " Text/XML; charset=utf-8" becomes "text/xml". Returns
// nothing when the rest is not one type and one subtype.
std::optional<std::string> mime_normalize(std::string_view text) {
  text = text.substr(0, text.find(';'));
  constexpr std::string_view kWs = " \t\n\r\f\v";
  const std::size_t a = text.find_first_not_of(kWs);
  if (a == std::string_view::npos) return std::nullopt;
  text = text.substr(a, text.find_last_not_of(kWs) - a + 1);
  std::string t;
  for (char c : text) t.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  const std::size_t slash = t.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == t.size()) return std::nullopt;
  auto token = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             std::string_view("!#$&-^_.+").find(c) != std::string_view::npos;
    });
  };
  // A slash is no token character, so a second one, as in "a/b/c", is refused here.
  if (!token(std::string_view(t).substr(0, slash)) || !token(std::string_view(t).substr(slash + 1))) {
    return std::nullopt;
  }
  return t;
}

// The normalized type counts only by its presence. No type gives no value, a type with a blank
// description gives an empty string, otherwise the trimmed description is returned.
std::optional<std::string> content_hints_media_type(const std::optional<std::string>& normalized,
                                                    std::string_view description) {
  if (!normalized) return std::nullopt;
  constexpr std::string_view kWs = " \t\n\r\f\v";
  const std::size_t a = description.find_first_not_of(kWs);
  if (a == std::string_view::npos) return std::string();
  return std::string(description.substr(a, description.find_last_not_of(kWs) - a + 1));
}

// Other bytes are dropped, not replaced, so "a\r\nb" is shown as "ab". The limit counts before
// trimming, so the result can be shorter than 100.
std::string declared_display_text(std::string_view declared) {
  std::string kept;
  for (char c : declared) {
    if (c >= 0x20 && c <= 0x7E) {
      kept.push_back(c);
      if (kept.size() == 100) break;
    }
  }
  const std::size_t a = kept.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return kept.substr(a, kept.find_last_not_of(' ') - a + 1);
}

// NotApplicable leaves report.content as it was; Absent records the sniffed kind without a match
// or a warning about the type.
void mime_check(SignatureReport& report, const ContentInspection& inspection, const DeclaredContentType& declared) {
  if (std::holds_alternative<declared::Absent>(declared)) {
    report.content = ContentCheck{.declared_mime = std::nullopt, .sniffed_type = inspection.kind, .mime_match = {}};
  } else if (const auto* d = std::get_if<declared::Declared>(&declared)) {
    const std::string shown = declared_display_text(d->value);
    const auto normalized = mime_normalize(d->value);
    // A value that can't be normalized, such as "pdf" without a slash, is Unchecked and thus never
    // a mismatch.
    const Match m = normalized ? type_matches(*normalized, inspection.kind) : Match::Unchecked;
    ContentCheck check{.declared_mime = shown, .sniffed_type = inspection.kind, .mime_match = std::nullopt};
    if (m == Match::Yes) check.mime_match = true;
    if (m == Match::No) {
      check.mime_match = false;
      report.warnings.emplace_back(warning::MimeMismatch{shown, inspection.kind});
    }
    if (m == Match::Unchecked) report.warnings.emplace_back(warning::MimeUnchecked{shown});
    report.content = std::move(check);
  }
  bool not_inspected = false;
  if (inspection.macro == ScanVerdict::Found) report.warnings.emplace_back(warning::MacroContent{});
  // Tests whether the optional holds a value, not what it says: a PDF with pdfa3 false is still
  // examined, and the flag travels with the warning.
  if (inspection.pdfa3) {
    if (inspection.embedded == ScanVerdict::Found) {
      report.warnings.emplace_back(warning::EmbeddedFiles{*inspection.pdfa3});
    } else if (inspection.embedded == ScanVerdict::Unknown) {
      not_inspected = true;
    }
  }
  if (inspection.macro == ScanVerdict::Unknown) not_inspected = true;
  // Both unknown verdicts share one flag, so the warning is added at most once per call.
  if (not_inspected) report.warnings.emplace_back(warning::ContentNotInspected{});
}

}  // namespace dravik_qes_core::verify
