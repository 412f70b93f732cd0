/*
 * Decides whether a ZIP is an e-Defter package, hands each XML part to a verifier callback and
 * folds the parts' reports into one verdict. Recognition needs only the entry names and the first
 * bytes of each entry. Verification makes two passes: a listing settles from declared sizes which
 * parts may be unpacked, then the reader delivers those parts and their reports are matched back
 * to the listing by position. A part that is too large keeps its place with a note, while an
 * archive that cannot be read fails as a whole.
 */
#include "verify/edefter.h"

#include <algorithm>
#include <optional>

#include "trust/anchors.h"
#include "verify/notes.h"
#include "verify/trust_source_note.h"
#include "verify/xades/verifier.h"
#include "verify/zip_reader.h"

namespace dravik_qes_core::verify {
namespace {

constexpr std::string_view kUnreadable = "e-Defter paketi açılamadı. Dosya bozuk ya da eksik olabilir.";
constexpr std::string_view kTooLarge =
    "e-Defter paketi bu araçla doğrulanamayacak kadar büyük ya da çok fazla parça içeriyor.";
// Becomes the note of a single part, whereas kUnreadable and kTooLarge are returned as the error
// of the whole package.
constexpr std::string_view kPartTooLarge = "XML belgesi bu araçla doğrulanamayacak kadar büyük.";
constexpr std::string_view kSomeUnsigned =
    "e-Defter paketinin bazı parçalarında imza bulunamadı ya da okunamadı; bu nedenle paket bütün olarak "
    "doğrulanamadı.";
constexpr std::string_view kNotExamined =
    "Parçaların eksiksizliği ve berat ile defter parçası arasındaki bağ denetlenmedi.";
// The root's start tag, up to the end of its namespace declaration, has to fit in this many bytes
// of an entry, or the package is not recognised.
constexpr std::size_t kPrefixLimit = 4096;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first start tag of an XML prefix declares the e-Defter namespace for its own prefix.
bool root_declares_namespace(std::string_view xml) {
  if (xml.starts_with("\xEF\xBB\xBF")) xml.remove_prefix(3);
  std::size_t at = 0;
  // Each pass goes to the next '<' and steps over a processing instruction, comment or declaration
  // until the root's start tag is found. A construct with no end inside the prefix gives false.
  while (true) {
    at = xml.find('<', at);
    if (at == std::string_view::npos || at + 1 >= xml.size()) return false;
    const std::string_view rest = xml.substr(at);
    if (rest.starts_with("<?")) {
      const auto end = xml.find("?>", at);
      if (end == std::string_view::npos) return false;
      at = end + 2;
    } else if (rest.starts_with("<!--")) {
      const auto end = xml.find("-->", at);
      if (end == std::string_view::npos) return false;
      at = end + 3;
    } else if (rest.starts_with("<!")) {
      // Square brackets are counted so that a DOCTYPE with an internal subset is skipped whole:
      // the '>' of an entity declaration inside the brackets is met at depth 1 and passed over,
      // the one after the closing bracket at depth 0 ends it.
      int depth = 0;
      std::size_t i = at + 2;
      for (; i < xml.size(); ++i) {
        if (xml[i] == '[') ++depth;
        if (xml[i] == ']') --depth;
        if (xml[i] == '>' && depth <= 0) break;
      }
      if (i >= xml.size()) return false;
      at = i + 1;
    } else if (rest.starts_with("</")) {
      return false;
    } else {
      break;
    }
  }
  std::size_t i = at + 1;
  const std::size_t name_start = i;
  while (i < xml.size() && !blank(xml[i]) && xml[i] != '/' && xml[i] != '>') ++i;
  if (i >= xml.size()) return false;
  const std::string_view name = xml.substr(name_start, i - name_start);
  const auto colon = name.find(':');
  // A root named "a:defter" must declare "xmlns:a", a root named "defter" plain "xmlns". The
  // namespace bound to some other prefix does not count.
  const std::string wanted = colon == std::string_view::npos ? "xmlns" : "xmlns:" + std::string(name.substr(0, colon));
  while (true) {
    while (i < xml.size() && blank(xml[i])) ++i;
    if (i >= xml.size()) return false;
    // The start tag ends here without the wanted declaration; declarations on inner elements are
    // not looked at.
    if (xml[i] == '>' || xml[i] == '/') return false;
    const std::size_t attr_start = i;
    while (i < xml.size() && !blank(xml[i]) && xml[i] != '=') ++i;
    const std::string_view attr = xml.substr(attr_start, i - attr_start);
    while (i < xml.size() && blank(xml[i])) ++i;
    if (i >= xml.size() || xml[i] != '=') return false;
    ++i;
    while (i < xml.size() && blank(xml[i])) ++i;
    if (i >= xml.size() || (xml[i] != '"' && xml[i] != '\'')) return false;
    // The value is jumped over up to its own kind of quote, so a '>', a '/' or the other quote
    // inside it does not end the tag.
    const char quote = xml[i++];
    const auto close = xml.find(quote, i);
    if (close == std::string_view::npos) return false;
    // The first attribute of the wanted name decides, and its raw text must equal the namespace
    // exactly, with no entity expanded.
    if (attr == wanted) return xml.substr(i, close - i) == kEdefterNamespace;
    i = close + 1;
  }
}

VerifyReport without_signatures(std::string_view note, bool unverifiable) {
  VerifyReport r = outcome_new({}, std::string(note), 0);
  r.unverifiable = unverifiable;
  return r;
}

}  // namespace

std::string edefter_display_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    // The lead byte gives the sequence length: 0xC5 >> 5 is 6, so two bytes. A byte that starts no
    // sequence is handled alone, and so is a lead byte whose sequence would run past the end of
    // the name.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + len > name.size()) len = 1;
    std::uint32_t cp = c;
    if (len == 2) cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(name[i + 1]) & 0x3Fu);
    // For the bytes E2 80 AE this gives 0x2000 | 0 | 0x2E = U+202E, a bidirectional override. A
    // four-byte sequence is not decoded: cp keeps its lead byte, 0xF0 to 0xF7, which lies in none
    // of the ranges below, so the sequence is copied.
    if (len == 3) {
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(name[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(name[i + 2]) & 0x3Fu);
    }
    // Control characters could break the line a name is shown on, and the bidirectional characters
    // could make it read in another order than it is stored.
    const bool unsafe = cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
                        (cp >= 0x2066 && cp <= 0x2069);
    if (unsafe) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(name.substr(i, len));
    }
    i += len;
  }
  return out;
}

// The cheap tests come first: the ZIP signature, then the names, then the start of each entry. One
// entry that is neither a folder nor named with a lower-case ".xml" is enough to say no.
bool is_edefter_xml(std::string_view input) {
  if (input.size() < 4 || !input.starts_with(std::string_view("PK\x03\x04", 4))) return false;
  auto names = zip_list_names(input, 4096);
  if (!names) return false;
  bool any_file = false;
  for (const auto& n : *names) {
    if (n.empty() || !(n.ends_with("/") || n.ends_with(".xml"))) return false;
    if (!n.ends_with("/")) any_file = true;
  }
  if (!any_file) return false;
  std::vector<std::string> sorted = *names;
  std::sort(sorted.begin(), sorted.end());
  // Sorting a copy puts equal names side by side; a package with a repeated name is not
  // recognised.
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;
  auto prefixes = zip_read_prefixes(input, kPrefixLimit);
  if (!prefixes) return false;
  for (const ZipPrefixEntry& e : *prefixes) {
    if (e.name.ends_with("/")) {
      if (e.declared_size != 0) return false;
      continue;
    }
    if (!root_declares_namespace(e.data)) return false;
  }
  return true;
}

std::expected<std::vector<EdefterPart>, std::string> verify_edefter(std::string_view package, const VerifyContext& context,
                                                                    const EdefterPartVerifier& verify_part) {
  // With a prefix length of 0 this pass serves for names and declared sizes only.
  auto listed = zip_read_prefixes(package, 0);
  if (!listed) return std::unexpected(std::string(kUnreadable));
  std::vector<const ZipPrefixEntry*> parts;
  std::uint64_t total = 0;
  for (const ZipPrefixEntry& e : *listed) {
    if (e.name.ends_with("/")) {
      if (e.declared_size != 0) return std::unexpected(std::string(kUnreadable));
      continue;
    }
    if (!zip_entry_not_dir(e.name)) continue;
    parts.push_back(&e);
    // Parts over the size limit are never unpacked, so they do not count, and a huge declared size
    // cannot wrap the sum. Four parts of exactly 268435456 bytes reach 1073741824 and are
    // accepted; a fifth is too much.
    if (e.declared_size <= kEdefterMaxPartBytes) total += e.declared_size;
  }
  if (parts.size() > kEdefterMaxParts || total > kEdefterMaxTotalBytes) return std::unexpected(std::string(kTooLarge));
  std::vector<std::string> readable;
  for (const auto* p : parts) {
    if (p->declared_size <= kEdefterMaxPartBytes) readable.push_back(p->name);
  }
  std::vector<std::pair<std::string, VerifyReport>> verified;
  ZipLimits limits;
  // Unpacking is bounded by the entry and total sizes below instead of by the compression ratio.
  limits.ratio_check = false;
  limits.max_entries = 4096;
  limits.max_entry_size = kEdefterMaxPartBytes;
  limits.max_total_size = kEdefterMaxTotalBytes;
  // Each part is verified as it is delivered and only its report is kept. The callback reports
  // success whatever the verifier found, so a bad part does not stop the ones after it.
  auto read = zip_read_entries(package, limits, readable, [&](ZipEntry&& entry) -> std::expected<void, std::string> {
    verified.emplace_back(entry.name, verify_part(entry.data, context));
    return {};
  });
  if (!read) return std::unexpected(std::string(kUnreadable));
  std::vector<EdefterPart> out;
  // Index of the next unused report. With parts A, B and C where B is too large, verified holds A
  // and C: A takes index 0, B takes none, C takes index 1. This relies on the reader delivering
  // entries in the order of the listing.
  std::size_t next = 0;
  for (const auto* p : parts) {
    EdefterPart part;
    part.name = edefter_display_name(p->name);
    if (p->declared_size > kEdefterMaxPartBytes) {
      part.report = without_signatures(kPartTooLarge, true);
    } else if (next < verified.size()) {
      part.report = std::move(verified[next++].second);
    } else {
      // The reader delivered fewer parts than were asked for, so the results can no longer be
      // matched to the listing.
      return std::unexpected(std::string(kUnreadable));
    }
    out.push_back(std::move(part));
  }
  return out;
}

VerifyReport edefter_verdict(const std::vector<EdefterPart>& parts) {
  std::vector<SignatureReport> merged;
  std::optional<VerdictTr> floor;
  bool some_without = false;
  bool some_unverifiable = false;
  // Why a part could not be read (an XML the reader refuses, a part too large) is said beside its name.
  std::string unreadable;
  for (const EdefterPart& part : parts) {
    if (part.report.unverifiable && part.report.signatures.empty() && part.report.note) {
      unreadable += " " + part.name + ": " + *part.report.note;
    }
    // A parent index counts within its own part. After a first part with 3 signatures, parent 1 of
    // the second part becomes 4 in the merged list.
    const std::uint64_t offset = merged.size();
    for (SignatureReport s : part.report.signatures) {
      if (s.parent_index) *s.parent_index += offset;
      merged.push_back(std::move(s));
    }
    floor = worse_verdict(floor, part.report.overall_floor);
    if (part.report.signatures.empty()) some_without = true;
    if (part.report.unverifiable) some_unverifiable = true;
  }
  std::string note(kNotExamined);
  if (some_without) {
    // One part without a signature keeps the package from a better verdict than Dogrulanamadi,
    // however good the other parts are. The note then names the parts that gave a reason.
    floor = worse_verdict(floor, VerdictTr::Dogrulanamadi);
    note = std::string(kSomeUnsigned) + unreadable;
  }
  const std::uint64_t count = merged.size();
  const bool empty = merged.empty();
  VerifyReport report = outcome_new(std::move(merged), note, count);
  // Once a single signature was read anywhere, the package as a whole no longer counts as
  // unverifiable.
  report.unverifiable = empty && some_unverifiable;
  report.overall_floor = floor;
  // Comes last, so that it works on the report with its floor and unverifiable flag already set.
  outcome_refresh(report);
  return report;
}

std::expected<std::vector<EdefterPart>, std::string> verify_edefter_package(std::string_view package,
                                                                            const std::vector<x509::Der>& extra_roots,
                                                                            std::int64_t now) {
  VerifyContext context;
  context.anchors = trust::embedded_anchor_set();
  // The user's roots join the built-in anchors for this context, so each part is checked against
  // both.
  context.anchors.insert(context.anchors.end(), extra_roots.begin(), extra_roots.end());
  context.now = now;
  // A part is an XML signature file with nothing beside it: its external references resolve to nothing.
  auto parts = verify_edefter(package, context, [](std::string_view part, const VerifyContext& c) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(part.data()), part.size());
    return xades::verify_xml_signature_file(bytes, xades::ContentResolver{}, {c.anchors, c.now, trust::embedded_own_pki()});
  });
  if (!parts) return std::unexpected(std::move(parts.error()));
  // Each part is shown on its own, so each one says where its trust comes from.
  for (EdefterPart& part : *parts) trust_source_note(part.report, extra_roots);
  return parts;
}

}  // namespace dravik_qes_core::verify
