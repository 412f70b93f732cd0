// Canonical XML writers over the tree: namespace declarations chosen per form, attributes sorted, text escaped.
#include "verify/c14n/c14n.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace dravik_qes_core::verify::c14n {

namespace {

using tree::XmlAttribute;
using tree::XmlNode;

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// Both members are views into the element's declarations or a namespace map, so a Decl must not
// outlive them.
struct Decl {
  std::string_view prefix;
  std::string_view uri;  // empty: the default namespace undeclared
};

struct Writer {
  CanonicalSink& sink;
  // Matched by address, not by name or content; null leaves nothing out.
  const XmlElement* leave_out;
  bool exclusive;
};

// Applies the element's own declarations to a copy only when it has any.
const NamespaceMap& in_scope_for(const XmlElement& el, const NamespaceMap& received, std::optional<NamespaceMap>& own) {
  // The result refers either to `received` or to the map inside `own`, so the caller must keep
  // both alive while using it. Elements without declarations thus cost no map copy.
  if (el.namespaces.empty()) return received;
  own.emplace(received);
  for (const auto& d : el.namespaces) {
    // An empty URI removes the binding, so a later lookup finds nothing instead of an empty
    // string.
    if (d.uri.empty()) {
      own->erase(d.prefix);
    } else {
      own->insert_or_assign(d.prefix, d.uri);
    }
  }
  return *own;
}

// The returned view points into the map and is valid only while that entry stays unchanged.
// Nullopt means unbound, which callers distinguish from a prefix bound to an empty URI.
std::optional<std::string_view> lookup(const NamespaceMap& map, std::string_view prefix) {
  const auto it = map.find(prefix);
  if (it == map.end()) return std::nullopt;
  return std::string_view(it->second);
}

void write_qname(CanonicalSink& sink, const tree::SharedString& prefix, const tree::SharedString& local) {
  if (!prefix.empty()) {
    sink.append(prefix.view());
    sink.append(":");
  }
  sink.append(local.view());
}

void write_start(const Writer& w, const XmlElement& el, std::vector<Decl>& decls, const NamespaceMap& in_scope) {
  // The empty prefix compares lowest, so a default namespace declaration comes before the prefixed
  // ones.
  std::sort(decls.begin(), decls.end(), [](const Decl& a, const Decl& b) { return a.prefix < b.prefix; });
  w.sink.append("<");
  write_qname(w.sink, el.prefix, el.local);
  for (const auto& d : decls) {
    if (d.prefix.empty()) {
      w.sink.append(" xmlns=\"");
    } else {
      w.sink.append(" xmlns:");
      w.sink.append(d.prefix);
      w.sink.append("=\"");
    }
    c14n_escape_attr(d.uri, w.sink);
    w.sink.append("\"");
  }
  // Attributes ordered by namespace URI, then local name; unprefixed ones have no namespace.
  std::vector<std::pair<std::string_view, const XmlAttribute*>> attrs;
  attrs.reserve(el.attributes.size());
  for (const auto& a : el.attributes) {
    std::string_view uri;
    if (a.prefix == "xml") {
      uri = kXmlNamespace;
    } else if (!a.prefix.empty()) {
      // Resolved against the element's full scope, not the declarations written here, since the
      // prefix may have been declared by an ancestor.
      uri = lookup(in_scope, a.prefix.view()).value_or(std::string_view());
    }
    attrs.emplace_back(uri, &a);
  }
  // The URI decides, not the prefix. With a bound to "urn:z" and b to "urn:a", the attributes a:x,
  // b:y and z come out as z, b:y, a:x.
  std::stable_sort(attrs.begin(), attrs.end(), [](const auto& x, const auto& y) {
    if (x.first != y.first) return x.first < y.first;
    return x.second->local.view() < y.second->local.view();
  });
  for (const auto& [uri, a] : attrs) {
    w.sink.append(" ");
    write_qname(w.sink, a->prefix, a->local);
    w.sink.append("=\"");
    c14n_escape_attr(a->value.view(), w.sink);
    w.sink.append("\"");
  }
  w.sink.append(">");
}

void write_element(const Writer& w, const XmlElement& el, const NamespaceMap& received_scope,
                   const NamespaceMap& rendered);

// The target, then one space and the data when there is any: the white space after the target is not part
// of the instruction's value, so every peer writes it as a single space.
void write_instruction(CanonicalSink& sink, std::string_view content) {
  // For "t   x y" the target is "t" and the output is "<?t x y?>". Without white space target_end
  // is npos, and substr then takes the whole content.
  const std::size_t target_end = content.find_first_of(" \t\n");
  sink.append("<?");
  sink.append(content.substr(0, target_end));
  if (target_end != std::string_view::npos) {
    const std::size_t data = content.find_first_not_of(" \t\n", target_end);
    if (data != std::string_view::npos) {
      sink.append(" ");
      sink.append(content.substr(data));
    }
  }
  sink.append("?>");
}

void write_children(const Writer& w, const XmlElement& el, const NamespaceMap& in_scope, const NamespaceMap& rendered) {
  for (const XmlNode& child : el.children) {
    if (const XmlElement* e = tree::as_element(child)) {
      // Dropping the element here also drops its subtree, but text around it is still written. The
      // root is not tested, as it is nobody's child.
      if (e != w.leave_out) write_element(w, *e, in_scope, rendered);
    } else if (const auto* t = std::get_if<tree::XmlText>(&child)) {
      c14n_escape_text(t->text.view(), w.sink);
    } else if (const auto* pi = std::get_if<tree::XmlProcessingInstruction>(&child)) {
      write_instruction(w.sink, pi->content.view());
    }
  }
  // Written even when there are no children, so an empty element becomes a start and end tag pair,
  // as canonical XML requires.
  w.sink.append("</");
  write_qname(w.sink, el.prefix, el.local);
  w.sink.append(">");
}

void write_element(const Writer& w, const XmlElement& el, const NamespaceMap& received_scope,
                   const NamespaceMap& rendered) {
  std::optional<NamespaceMap> own_scope;
  const NamespaceMap& in_scope = in_scope_for(el, received_scope, own_scope);
  std::vector<Decl> decls;
  if (!w.exclusive) {
    // Inclusive form: each declaration on the element counts, used or not, unless an ancestor's
    // output already has the same binding. An undeclared default is written only if a non-empty
    // one was rendered above; otherwise xmlns="" would be superfluous.
    for (const auto& d : el.namespaces) {
      if (d.prefix == "xml") continue;
      const auto have = lookup(rendered, d.prefix);
      if (!d.uri.empty()) {
        if (!have || *have != d.uri) decls.push_back({d.prefix, d.uri});
      } else if (have && !have->empty()) {
        decls.push_back({d.prefix, {}});
      }
    }
  } else {
    std::vector<std::string_view> used;
    // Added even when empty, since an unprefixed element uses the default namespace. Unprefixed
    // attributes do not, so the loop below skips them.
    used.push_back(el.prefix.view());
    for (const auto& a : el.attributes) {
      if (!a.prefix.empty()) used.push_back(a.prefix.view());
    }
    std::sort(used.begin(), used.end());
    // The element and its attributes often share a prefix; without this step it would be declared
    // twice in one tag.
    used.erase(std::unique(used.begin(), used.end()), used.end());
    for (const std::string_view p : used) {
      if (p == "xml") continue;
      const auto bound = lookup(in_scope, p);
      const auto have = lookup(rendered, p);
      // Looks in the full scope, so a binding made by an ancestor that did not use it is declared
      // here, at its first visible use.
      if (bound) {
        if (!have || *have != *bound) decls.push_back({p, *bound});
      } else if (p.empty() && have && !have->empty()) {
        // A child that has undeclared the default namespace needs xmlns="" if an ancestor's output
        // set one; otherwise it would appear to inherit that.
        decls.push_back({p, {}});
      }
    }
  }
  std::optional<NamespaceMap> own_rendered;
  // The map is copied only when something was declared, and siblings keep seeing the parent's map
  // unchanged.
  if (!decls.empty()) {
    own_rendered.emplace(rendered);
    for (const auto& d : decls) {
      // The forms record an undeclared default differently, by erasing it or by storing an empty
      // URI. Either way, descendants do not repeat xmlns="", and a later non-empty default is
      // declared again.
      if (d.uri.empty() && w.exclusive) {
        own_rendered->erase(std::string(d.prefix));
      } else {
        own_rendered->insert_or_assign(std::string(d.prefix), std::string(d.uri));
      }
    }
  }
  write_start(w, el, decls, in_scope);
  write_children(w, el, in_scope, own_rendered ? *own_rendered : rendered);
}

}  // namespace

std::string xml_qname(std::string_view prefix, std::string_view local) {
  if (prefix.empty()) return std::string(local);
  std::string out;
  out.reserve(prefix.size() + 1 + local.size());
  out.append(prefix).append(":").append(local);
  return out;
}

namespace {

// Copies `text` to the sink in runs, writing `replacement(c)` in place of each character it names.
template <class Replacement>
void escape_runs(std::string_view text, CanonicalSink& sink, Replacement replacement) {
  // Start of the text not yet copied. For "a<b" the match at 1 writes "a" and "&lt;" and moves
  // this to 2; the tail "b" follows after the loop. Adjacent matches append no empty run.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* rep = replacement(text[i]);
    if (rep == nullptr) continue;
    if (i > run) sink.append(text.substr(run, i - run));
    sink.append(rep);
    run = i + 1;
  }
  if (run < text.size()) sink.append(text.substr(run));
}

}  // namespace

void c14n_escape_text(std::string_view text, CanonicalSink& sink) {
  escape_runs(text, sink, [](char c) -> const char* {
    switch (c) {
      case '&': return "&amp;";
      case '<': return "&lt;";
      case '>': return "&gt;";
      // A parser turns a literal carriage return into a line feed, so it must be written as a
      // reference to survive being read again.
      case '\r': return "&#xD;";
      default: return nullptr;
    }
  });
}

void c14n_escape_attr(std::string_view text, CanonicalSink& sink) {
  escape_runs(text, sink, [](char c) -> const char* {
    switch (c) {
      case '&': return "&amp;";
      case '<': return "&lt;";
      case '"': return "&quot;";
      // Attribute value normalization would turn a literal tab or line break into a space;
      // references keep them. The > character stays literal here, unlike in text.
      case '\t': return "&#x9;";
      case '\n': return "&#xA;";
      case '\r': return "&#xD;";
      default: return nullptr;
    }
  });
}

void c14n_inclusive_document(const XmlElement& root, const XmlElement* leave_out, CanonicalSink& sink) {
  const NamespaceMap empty;
  // The first map is the scope and the second what has been rendered; both start empty, as the
  // document element has no ancestors.
  write_element(Writer{sink, leave_out, false}, root, empty, empty);
}

void c14n_exclusive_document(const XmlElement& root, const XmlElement* leave_out, CanonicalSink& sink) {
  const NamespaceMap empty;
  write_element(Writer{sink, leave_out, true}, root, empty, empty);
}

std::string c14n_inclusive_subtree(const XmlElement& element, const NamespaceMap& inherited) {
  StringSink sink;
  const Writer w{sink, nullptr, false};
  std::optional<NamespaceMap> own;
  const NamespaceMap& in_scope = in_scope_for(element, inherited, own);
  std::vector<Decl> decls;
  // The apex declares everything in scope, including inherited prefixes it never uses. With ds and
  // a inherited, a ds:X element carries both declarations here, while the exclusive form would
  // write only ds unless a is used too.
  for (const auto& [prefix, uri] : in_scope) {
    if (prefix != "xml") decls.push_back({prefix, uri});
  }
  write_start(w, element, decls, in_scope);
  // The scope doubles as the rendered map because the apex has just declared all of it;
  // descendants then write only what differs.
  write_children(w, element, in_scope, in_scope);
  return std::move(sink.text());
}

std::string c14n_exclusive_subtree(const XmlElement& element, const NamespaceMap& inherited) {
  StringSink sink;
  const NamespaceMap empty;
  // The ancestors' namespaces are passed as scope but not as rendered, so the apex declares the
  // inherited prefixes it uses instead of assuming they were already output.
  write_element(Writer{sink, nullptr, true}, element, inherited, empty);
  return std::move(sink.text());
}

}  // namespace dravik_qes_core::verify::c14n
