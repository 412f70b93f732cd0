/*
 * Unpacks an e-Yazışma ZIP into a store of shared entry bytes and supplies the rules for names,
 * targets and relationship types used on it. Opening charges each file to a budget the caller
 * owns, so packages opened with the same budget share one allowance, and each refusal is turned
 * into an EypError. The store keeps the file names in archive order and the bytes by exact name.
 * Relationship types are compared lower-cased, so a kind to search for must be given in lower
 * case.
 */
#include "verify/eyp/container.h"

#include <memory>
#include <utility>

#include "text/lower_root.h"
#include "verify/sniff.h"
#include "verify/zip_reader.h"

namespace dravik_qes_core::verify::eyp {
namespace {

constexpr std::string_view kEyazismaPrefix = "http://eyazisma.dpt/iliskiler/";

// The archive reader's refusal, told apart only by its text.
std::uint8_t code_of_zip_error(std::string_view text) {
  // The first match decides, and a text that matches nothing counts as "not a ZIP". Rewording the
  // archive reader's messages changes the codes given here.
  if (text.find("şifreli") != std::string_view::npos) return kEypEncrypted;
  if (text.find("çok fazla") != std::string_view::npos) return kEypTooManyEntries;
  if (text.find("çok büyük") != std::string_view::npos || text.find("toplam boyut") != std::string_view::npos ||
      text.find("oran") != std::string_view::npos) {
    return kEypZipBomb;
  }
  return kEypNotZip;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses a character written longer than needed, a surrogate and a value above U+10FFFF. The
    // bytes C0 AF decode to 0x2F, a "/", but 0x2F is below 0x80, so they are not accepted as a
    // second spelling of it.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

std::expected<EypEntryStore, EypError> eyp_open_entries(std::string_view package, EypRunBudget& budget) {
  if (package.size() > kEypMaxInput) return std::unexpected(eyp_limit_code(kEypTooLarge));
  if (package.size() < 4 || package.substr(0, 4) != std::string_view("PK\x03\x04", 4)) {
    return std::unexpected(eyp_limit_code(kEypNotZip));
  }
  ZipLimits limits;
  limits.ratio_check = true;
  limits.max_ratio = 100;
  limits.max_entries = 4096;
  limits.max_entry_size = kEypMaxEntryBytes;
  // What the run may still unpack: after 100 MiB the next package gets 50 MiB. The comparison
  // keeps the unsigned subtraction from wrapping when the budget is already overdrawn.
  limits.max_total_size = budget.bytes_seen > kEypMaxTotalBytes ? 0 : kEypMaxTotalBytes - budget.bytes_seen;

  EypEntryStore store;
  // The reader's callback can only fail with a text, so the record with its code and entry name is
  // carried out here.
  std::optional<EypError> refused;
  auto read = zip_read_entries(package, limits, std::nullopt, [&](ZipEntry&& entry) -> std::expected<void, std::string> {
    // Folder entries are neither stored nor counted against the budget.
    if (!entry.name.empty() && entry.name.back() == '/') return {};
    ++budget.files_seen;
    // The count runs over the whole run, so the 201st file is refused even when it is the first of
    // a nested package.
    if (budget.files_seen > kEypMaxFiles) {
      refused = eyp_limit_code(kEypTooManyEntries);
      return std::unexpected(std::string("eyp: too many files"));
    }
    if (eyp_is_unsafe_name(entry.name)) {
      refused = eyp_limit_code(kEypZipBomb, entry.name);
      return std::unexpected(std::string("eyp: unsafe entry name"));
    }
    budget.bytes_seen += entry.data.size();
    store.names.push_back(entry.name);
    // The name was copied into names before this move empties it. The bytes go behind a shared
    // pointer, so later holders need no copy of them.
    store.entries.insert_or_assign(std::move(entry.name), std::make_shared<const std::string>(std::move(entry.data)));
    return {};
  });
  // Has to be looked at before the read result: a refusal made in the callback also makes the read
  // fail, and its text would be mapped to a less exact code.
  if (refused) return std::unexpected(std::move(*refused));
  if (!read) {
    // A name the reader refuses as unsafe is the same refusal as the package's own name rule, with the name.
    if (auto unsafe = zip_unsafe_name_of(read.error())) return std::unexpected(eyp_limit_code(kEypZipBomb, *unsafe));
    return std::unexpected(eyp_limit_code(code_of_zip_error(read.error())));
  }
  return store;
}

std::expected<EypBytes, EypError> eyp_get_entry(const EypEntryStore& store, std::string_view name) {
  const auto it = store.entries.find(name);
  if (it == store.entries.end()) return std::unexpected(eyp_limit_code(kEypEntryMissing, std::string(name)));
  return it->second;
}

std::expected<tree::XmlTree, EypError> eyp_read_xml_part(const EypEntryStore& store, std::string_view name) {
  auto bytes = eyp_get_entry(store, name);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return xml_refuse_doctype(**bytes, name);
}

bool eyp_is_unsafe_name(std::string_view name) {
  if (name.empty()) return false;
  if (name.front() == '/' || name.find('\\') != std::string_view::npos) return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = name.find('/', start);
    // Whole segments are compared, so "a/../b" is unsafe while "a..b/c" is not.
    const std::string_view segment = name.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (segment == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

std::string eyp_strip_leading_slash(std::string_view text) {
  // All leading slashes go: "//a/b" becomes "a/b", and a text of slashes alone becomes empty.
  const std::size_t first = text.find_first_not_of('/');
  return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

std::string eyp_resolve_target(std::string_view target, const EypEntryStore& store) {
  // An entry of exactly this name wins, so a name that really contains "%20" is not decoded.
  if (store.has(target) || target.empty() || target.find('%') == std::string_view::npos) return std::string(target);
  std::string decoded;
  decoded.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] != '%') {
      decoded.push_back(target[i]);
      continue;
    }
    const int hi = i + 1 < target.size() ? hex_value(target[i + 1]) : -1;
    const int lo = i + 2 < target.size() ? hex_value(target[i + 2]) : -1;
    // One malformed escape leaves the whole target as it was written; nothing is decoded in part.
    if (hi < 0 || lo < 0) return std::string(target);
    // "%C3%9C" gives 12 * 16 + 3 = 0xC3 and 9 * 16 + 12 = 0x9C, the two UTF-8 bytes of "Ü".
    decoded.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // "%2e%2e/x" would become "../x" and is turned down. The caller gets the original text back and
  // finds no entry under it.
  if (!valid_utf8(decoded) || eyp_is_unsafe_name(decoded) || !store.has(decoded)) return std::string(target);
  return decoded;
}

std::string eyp_relationship_kind(std::string_view type) {
  const std::size_t slash = type.rfind('/');
  // A type ending in "/iliskiler/PaketOzeti" gives "paketozeti".
  return text::lower_root(slash == std::string_view::npos ? type : type.substr(slash + 1));
}

bool eyp_is_eyazisma_type(std::string_view type) {
  const std::string lowered = text::lower_root(type);
  return lowered.size() >= kEyazismaPrefix.size() && lowered.starts_with(kEyazismaPrefix);
}

std::vector<EypRelationship> eyp_relationships_of_kind(const std::vector<EypRelationship>& relationships,
                                                       std::string_view kind) {
  std::vector<EypRelationship> out;
  for (const auto& r : relationships) {
    // Both tests are needed, since the last segment alone could also belong to a type outside the
    // e-Yazışma prefix. The order is kept, and callers rely on it when they take the first hit.
    if (eyp_is_eyazisma_type(r.type) && eyp_relationship_kind(r.type) == kind) out.push_back(r);
  }
  return out;
}

std::string eyp_last_segment(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string eyp_rels_part_name(std::string_view part) {
  const std::size_t slash = part.rfind('/');
  if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
  return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

std::string eyp_mime_for_name(std::string_view name, const std::optional<std::string>& declared) {
  // A declared type is passed on as it stands; the name is looked at only without one.
  if (declared) return *declared;
  const std::size_t dot = name.rfind('.');
  // A name without a dot is taken whole as the extension, so a file called "pdf" counts as a PDF.
  std::string ext(dot == std::string_view::npos ? name : name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ext == "pdf") return "application/pdf";
  if (ext == "xml") return "application/xml";
  if (ext == "txt") return "text/plain";
  return "application/octet-stream";
}

}  // namespace dravik_qes_core::verify::eyp
