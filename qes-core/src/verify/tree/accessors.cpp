// Read-only lookups over an `XmlTree`, all by byte-exact comparison.
#include "verify/tree/accessors.h"

#include "util/base64.h"

namespace dravik_qes_core::verify::tree {

namespace {

// Depth-first search by address. `path` receives the elements strictly between `at` and the
// target, and each failed branch removes its own entry again, so it is unchanged when the result
// is false.
bool find_path(const XmlElement& at, const XmlElement& target, ElementPath& path) {
  for (const auto& child : at.children) {
    const XmlElement* e = as_element(child);
    if (e == nullptr) continue;
    if (e == &target) return true;
    path.push_back(e);
    if (find_path(*e, target, path)) return true;
    path.pop_back();
  }
  return false;
}

// Adds an element before its own descendants, which gives document order; matches nested in other
// matches are listed too.
void descendants(const XmlElement& at, std::string_view local, std::vector<const XmlElement*>& out) {
  for (const auto& child : at.children) {
    const XmlElement* e = as_element(child);
    if (e == nullptr) continue;
    if (e->local == local) out.push_back(e);
    descendants(*e, local, out);
  }
}

// Length of a Unicode White_Space character at `i`, or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  // Needs i < s.size(). The cast matters because plain char may be signed, and bytes from 0x80 up
  // would then never equal the constants below.
  const auto b = static_cast<unsigned char>(s[i]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return 1;
  // Reads past the end give 0, which matches none of the bytes tested, so a cut-off sequence is
  // not white space.
  auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  // U+0085 and U+00A0.
  if (b == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (b == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  if (b == 0xE2 && at(1) == 0x80) {
    const auto c = at(2);
    // U+200B is encoded E2 80 8B, just past the range, and so is kept as text.
    if ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF) return 3;  // U+2000..200A, 2028, 2029, 202F
  }
  if (b == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (b == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

}  // namespace

// Looks at direct children only and returns the first match; the namespace is not compared, so a
// caller that cares must check it.
const XmlElement* xml_child(std::span<const XmlNode> children, std::string_view local) {
  for (const auto& child : children) {
    const XmlElement* e = as_element(child);
    if (e != nullptr && e->local == local) return e;
  }
  return nullptr;
}

std::vector<const XmlElement*> xml_descendants(const XmlElement& element, std::string_view local) {
  std::vector<const XmlElement*> out;
  descendants(element, local, out);
  return out;
}

// The prefix is ignored, so a:Id and Id both match "Id" and the first in order wins. The result is
// a view, not a copy.
std::optional<std::string_view> xml_attr(std::span<const XmlAttribute> attributes, std::string_view local) {
  for (const auto& a : attributes) {
    if (a.local == local) return a.value.view();
  }
  return std::nullopt;
}

std::optional<std::string_view> xml_attr_unprefixed(std::span<const XmlAttribute> attributes, std::string_view local) {
  for (const auto& a : attributes) {
    if (a.prefix.empty() && a.local == local) return a.value.view();
  }
  return std::nullopt;
}

// Sees only declarations written on the element itself, not inherited ones. An xmlns="" gives an
// empty string, which differs from no result.
std::optional<std::string_view> xml_own_namespace(const XmlElement& element) {
  for (const auto& d : element.namespaces) {
    if (d.prefix == element.prefix.view()) return std::string_view(d.uri);
  }
  return std::nullopt;
}

bool xml_has_xml_attribute(std::span<const XmlAttribute> attributes) {
  for (const auto& a : attributes) {
    if (a.prefix == "xml") return true;
  }
  return false;
}

// An empty path means the element is the root; no result means it was not found.
std::optional<ElementPath> xml_path_to(const XmlElement& root, const XmlElement& element) {
  ElementPath path;
  if (&root == &element) return path;
  if (find_path(root, element, path)) {
    // find_path leaves out its starting element, so the root is put in front here.
    path.insert(path.begin(), &root);
    return path;
  }
  return std::nullopt;
}

// Expects the root first, so that inner declarations replace outer ones. To include an element's
// own declarations, the caller must put it at the end of the path.
NamespaceMap xml_in_scope_namespaces(std::span<const XmlElement* const> path) {
  NamespaceMap map;
  for (const XmlElement* e : path) {
    for (const auto& d : e->namespaces) {
      if (d.uri.empty()) {
        // An xmlns="" takes the outer default out of scope, so the map holds no entry for it.
        map.erase(d.prefix);
      } else {
        map.insert_or_assign(d.prefix, d.uri);
      }
    }
  }
  return map;
}

std::string xml_namespace_uri(const XmlElement& root, const XmlElement& element) {
  const auto path = xml_path_to(root, element);
  // For an element outside the tree the path is empty, and only its own declarations are
  // consulted.
  return xml_namespace_uri(path ? std::span<const XmlElement* const>(*path) : std::span<const XmlElement* const>(),
                           element);
}

std::string xml_namespace_uri(std::span<const XmlElement* const> parent_path, const XmlElement& element) {
  // The nearest declaration of the prefix wins; within one element the last one, as in the ordered map.
  const std::string_view prefix = element.prefix.view();
  auto own = [&](const XmlElement& e) -> std::optional<std::string_view> {
    std::optional<std::string_view> found;
    for (const auto& d : e.namespaces) {
      if (d.prefix == prefix) found = d.uri;
    }
    return found;
  };
  // An empty URI also ends the search: a nearer xmlns="" hides an outer default namespace instead
  // of falling through to it.
  if (auto uri = own(element)) return std::string(*uri);
  for (auto it = parent_path.rbegin(); it != parent_path.rend(); ++it) {
    if (auto uri = own(**it)) return std::string(*uri);
  }
  return std::string();
}

// Appends without clearing `out` and does not stop at the first match, so a caller can detect an
// identifier used twice.
void xml_find_by_id(const XmlElement& element, std::string_view value, std::vector<const XmlElement*>& out) {
  for (const char* name : {"Id", "ID", "id"}) {
    if (auto v = xml_attr(element.attributes, name); v && *v == value) {
      out.push_back(&element);
      // Keeps an element carrying the value under two spellings, such as Id and ID, from being
      // listed twice.
      break;
    }
  }
  for (const auto& child : element.children) {
    if (const XmlElement* e = as_element(child)) xml_find_by_id(*e, value, out);
  }
}

std::string xml_text(const XmlElement& element) {
  std::string out;
  for (const auto& child : element.children) {
    if (const auto* t = std::get_if<XmlText>(&child)) out.append(t->text.view());
  }
  return out;
}

// Copying byte by byte is sound for UTF-8 because each multi-byte test starts at a lead byte, so
// no match begins inside another character.
std::string xml_strip_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = white_space_at(text, i);
    if (n > 0) {
      i += n;
    } else {
      out.push_back(text[i]);
      ++i;
    }
  }
  return out;
}

// True for empty text.
bool xml_is_white_space_only(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = white_space_at(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string xml_strip_xml_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> xml_base64_decode(std::string_view text) {
  auto bytes = util::base64_decode(xml_strip_xml_space(text));
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace dravik_qes_core::verify::tree
