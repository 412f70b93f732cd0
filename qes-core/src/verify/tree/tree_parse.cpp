// The parse loop: events of the pull parser counted, built into elements and attached, with the running estimate.
#include "verify/tree/tree_parse.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "verify/tree/namespace_scope.h"
#include "verify/tree/pull_parser.h"

namespace dravik_qes_core::verify::tree {

namespace {

constexpr std::size_t kInternMaxLen = 64;
constexpr std::size_t kInternMaxEntries = 65536;

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Equal short strings of one parse share one block.
class InternTable {
 public:
  // `borrow`: `s` lies in the caller's input, which outlives the tree; a long string then refers to it.
  SharedString get(std::string_view s, bool borrow = false) {
    if (s.size() <= kInternMaxLen) {
      if (auto it = map_.find(s); it != map_.end()) return it->second;
    } else if (borrow) {
      bytes_ = sat_add(bytes_, 32);
      return SharedString::borrowed(s);
    }
    SharedString made(s);
    bytes_ = sat_add(bytes_, s.size() + 32);
    if (s.size() <= kInternMaxLen && map_.size() < kInternMaxEntries) {
      map_.emplace(made.view(), made);
      bytes_ = sat_add(bytes_, 32);
    }
    return made;
  }
  std::uint64_t bytes() const { return bytes_; }

 private:
  std::unordered_map<std::string_view, SharedString> map_;
  std::uint64_t bytes_ = 0;
};

class TreeBuilder {
 public:
  TreeBuilder(std::uint64_t node_limit, std::uint64_t budget, bool in_place)
      : node_limit_(node_limit), budget_(budget), in_place_(in_place) {}

  std::expected<XmlTree, std::string> run(std::span<const std::uint8_t> input);

 private:
  std::optional<std::string> count_node() {
    ++nodes_;
    if (nodes_ > node_limit_) return std::string(kXmlTooManyNodes);
    return std::nullopt;
  }
  std::expected<std::unique_ptr<XmlElement>, std::string> build(std::string_view body);
  std::optional<std::string> resolve(XmlElement& el);
  std::optional<std::string> attach(XmlNode node);
  void split(std::string_view name, SharedString& prefix, SharedString& local) {
    const std::string_view n = name;
    const std::size_t colon = n.find(':');
    if (colon == std::string_view::npos) {
      prefix = SharedString();
      local = intern_.get(n);
    } else {
      prefix = intern_.get(n.substr(0, colon));
      local = intern_.get(n.substr(colon + 1));
    }
  }

  std::uint64_t node_limit_;
  std::uint64_t budget_;
  bool in_place_;
  bool borrow_ = false;  // in place, and the parser's texts are views of the input itself
  std::uint64_t nodes_ = 0;
  std::uint64_t free_runs_ = 0;
  std::uint64_t tags_ = 0;
  std::uint64_t estimate_ = 0;
  InternTable intern_;
  NamespaceScope scope_;
  std::vector<std::unique_ptr<XmlElement>> open_;
  XmlTree tree_;
  std::string scratch_;
};

std::expected<std::unique_ptr<XmlElement>, std::string> TreeBuilder::build(std::string_view body) {
  auto el = std::make_unique<XmlElement>();
  std::size_t i = 0;
  while (i < body.size() && !is_xml_space(body[i])) ++i;
  // The parser has checked the name: a qualified name, valid UTF-8.
  split(body.substr(0, i), el->prefix, el->local);
  std::vector<std::string_view> keys;
  std::uint32_t count = 0;
  for (;;) {
    const std::size_t before = i;
    while (i < body.size() && is_xml_space(body[i])) ++i;
    if (i >= body.size()) break;
    if (i == before) return std::unexpected("attribute: no white space before an attribute");
    if (auto e = count_node()) return std::unexpected(*e);
    if (++count > kXmlMaxAttributes) return std::unexpected(std::string(kXmlTooManyNodes));
    const std::size_t key_from = i;
    while (i < body.size() && !is_xml_space(body[i]) && body[i] != '=') ++i;
    const std::string_view key = body.substr(key_from, i - key_from);
    if (!xml_qname_valid(key)) {
      return std::unexpected(fmt::format("attribute: invalid attribute name '{}'", key.substr(0, 64)));
    }
    while (i < body.size() && is_xml_space(body[i])) ++i;
    if (i >= body.size() || body[i] != '=') {
      return std::unexpected(fmt::format("attribute: '{}' has no value", key.substr(0, 64)));
    }
    ++i;
    while (i < body.size() && is_xml_space(body[i])) ++i;
    if (i >= body.size() || (body[i] != '"' && body[i] != '\'')) {
      return std::unexpected(fmt::format("attribute: value of '{}' is not quoted", key.substr(0, 64)));
    }
    const char quote = body[i];
    const std::size_t close = body.find(quote, i + 1);
    if (close == std::string_view::npos) return std::unexpected("attribute: unterminated value");
    std::string_view raw = body.substr(i + 1, close - i - 1);
    i = close + 1;
    keys.push_back(key);
    if (raw.find('<') != std::string_view::npos) return std::unexpected("attr value: '<' in an attribute value");
    // Most values (inline images among them) hold no reference and no white space to normalise: they are
    // checked and stored straight from the input, without the two working copies.
    std::string_view value;
    if (raw.find_first_of("&\t\n\r") == std::string_view::npos) {
      if (auto e = xml_chars_check(raw)) return std::unexpected("attr value: " + *e);
      value = raw;
    } else {
      std::string normalised(raw);
      for (char& c : normalised) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
      }
      if (auto e = xml_unescape(normalised, scratch_)) return std::unexpected("attr value: " + *e);
      value = scratch_;
    }
    if (key == "xmlns") {
      el->namespaces.push_back({std::string(), std::string(value)});
    } else if (key.starts_with("xmlns:")) {
      el->namespaces.push_back({std::string(key.substr(6)), std::string(value)});
    } else {
      XmlAttribute a;
      split(key, a.prefix, a.local);
      a.value = intern_.get(value, borrow_ && value.data() == raw.data());
      el->attributes.push_back(std::move(a));
    }
  }
  // Sorted, so a tag of many attributes is checked in n log n.
  std::sort(keys.begin(), keys.end());
  if (const auto twice = std::adjacent_find(keys.begin(), keys.end()); twice != keys.end()) {
    return std::unexpected(fmt::format("attribute: duplicate attribute '{}'", twice->substr(0, 64)));
  }
  if (auto e = resolve(*el)) return std::unexpected(*e);
  el->namespaces.shrink_to_fit();
  el->attributes.shrink_to_fit();
  std::uint64_t cost = 168 + 48 * static_cast<std::uint64_t>(el->attributes.size());
  for (const auto& d : el->namespaces) cost += d.prefix.size() + d.uri.size() + 112;
  estimate_ = sat_add(estimate_, cost);
  return el;
}

// Binds the element's declarations and resolves its names as a namespace-aware reader does: a prefix that is
// not bound, or two attributes with one namespace and local name under different prefixes, make another
// reader refuse the document or read another attribute than ours.
std::optional<std::string> TreeBuilder::resolve(XmlElement& el) {
  scope_.open();
  for (const XmlNamespaceDecl& d : el.namespaces) {
    if (auto e = scope_.bind(d.prefix, SharedString(d.uri))) return "XML parse: " + *e;
  }
  if (el.prefix == "xmlns") return std::string("XML parse: an element with the prefix xmlns");
  auto uri = scope_.lookup(el.prefix);
  if (!uri) return fmt::format("XML parse: namespace prefix '{}' is not bound", el.prefix.view().substr(0, 64));
  el.uri = std::move(*uri);
  std::vector<std::pair<std::string_view, std::string_view>> expanded;
  for (const XmlAttribute& a : el.attributes) {
    if (a.prefix.empty()) continue;
    auto bound = scope_.lookup(a.prefix);
    if (!bound) return fmt::format("XML parse: namespace prefix '{}' is not bound", a.prefix.view().substr(0, 64));
    // The block lives in a declaration of this element or of an open ancestor, so the view outlives the check.
    expanded.emplace_back(bound->view(), a.local.view());
  }
  std::sort(expanded.begin(), expanded.end());
  if (const auto twice = std::adjacent_find(expanded.begin(), expanded.end()); twice != expanded.end()) {
    return fmt::format("attribute: attribute '{}' twice in namespace '{}'", twice->second.substr(0, 64),
                       twice->first.substr(0, 200));
  }
  return std::nullopt;
}

std::optional<std::string> TreeBuilder::attach(XmlNode node) {
  if (!open_.empty()) {
    open_.back()->children.push_back(std::move(node));
    return std::nullopt;
  }
  auto* el = std::get_if<std::unique_ptr<XmlElement>>(&node);
  if (el == nullptr) return std::nullopt;
  if (tree_.root) return std::string("multiple root elements");
  tree_.root = std::move(*el);
  return std::nullopt;
}

std::expected<XmlTree, std::string> TreeBuilder::run(std::span<const std::uint8_t> input) {
  XmlPullParser parser(input);
  borrow_ = in_place_ && parser.reads_input_in_place();
  for (;;) {
    auto ev = parser.next();
    if (!ev) return std::unexpected("XML parse: " + ev.error());
    const std::string_view body = ev->body;
    switch (ev->kind) {
      case XmlEventKind::Start:
      case XmlEventKind::Empty: {
        ++tags_;
        if (auto e = count_node()) return std::unexpected(*e);
        // A second element at the top is refused when it starts, not when it ends: one left open at the end
        // of the input is still content after the root that other readers refuse.
        if (open_.empty() && tree_.root) return std::unexpected("multiple root elements");
        if (ev->kind == XmlEventKind::Start && open_.size() >= kXmlMaxDepth) {
          return std::unexpected(fmt::format("XML çok derin iç içe (en fazla {} düzey)", kXmlMaxDepth));
        }
        auto el = build(body);
        if (!el) return std::unexpected(el.error());
        if (ev->kind == XmlEventKind::Start) {
          open_.push_back(std::move(*el));
        } else {
          scope_.close();
          if (auto e = attach(std::move(*el))) return std::unexpected(*e);
        }
        break;
      }
      case XmlEventKind::End: {
        if (open_.empty()) return std::unexpected("unbalanced end tag");
        auto done = std::move(open_.back());
        open_.pop_back();
        scope_.close();
        done->children.shrink_to_fit();
        if (auto e = attach(std::move(done))) return std::unexpected(*e);
        break;
      }
      case XmlEventKind::Text: {
        const bool blank = body.find_first_not_of(" \t\n\r") == std::string_view::npos;
        // XML allows only white space before and after the root: other readers refuse such text or show it,
        // and no signature over the root covers it.
        if (open_.empty() && !blank) return std::unexpected("XML parse: text outside the root element");
        if (blank && free_runs_ + 1 <= 2 * tags_) {
          ++free_runs_;
        } else if (auto e = count_node()) {
          return std::unexpected(*e);
        }
        std::string_view text = body;
        if (body.find('&') == std::string_view::npos) {
          if (auto e = xml_chars_check(body)) return std::unexpected("text unescape: " + *e);
        } else {
          if (auto e = xml_unescape(body, scratch_)) return std::unexpected("text unescape: " + *e);
          text = scratch_;
        }
        estimate_ = sat_add(estimate_, 24);
        if (auto e = attach(XmlText{intern_.get(text, borrow_ && text.data() == body.data())})) {
          return std::unexpected(*e);
        }
        break;
      }
      case XmlEventKind::CData: {
        if (auto e = count_node()) return std::unexpected(*e);
        estimate_ = sat_add(estimate_, 24);
        // The parser has checked the section's characters.
        if (auto e = attach(XmlText{intern_.get(body, borrow_)})) {
          return std::unexpected(*e);
        }
        break;
      }
      case XmlEventKind::Instruction: {
        if (auto e = count_node()) return std::unexpected(*e);
        if (open_.empty()) {
          tree_.has_outer_pi = true;
        } else {
          estimate_ = sat_add(estimate_, body.size() + 56);
          if (auto e = attach(XmlProcessingInstruction{SharedString(body)})) return std::unexpected(*e);
        }
        break;
      }
      case XmlEventKind::DocType:
        if (body.find('[') != std::string_view::npos) tree_.has_internal_subset = true;
        break;
      case XmlEventKind::Comment:
      case XmlEventKind::Declaration:
        break;
      case XmlEventKind::EndOfInput:
        if (!tree_.root) return std::unexpected("no root element");
        return std::move(tree_);
    }
    if (sat_add(intern_.bytes(), estimate_) > budget_) return std::unexpected(std::string(kXmlTooManyNodes));
  }
}

}  // namespace

std::expected<XmlTree, std::string> xml_tree_parse(std::span<const std::uint8_t> input, std::uint64_t node_limit,
                                                   std::uint64_t memory_budget) {
  TreeBuilder builder(node_limit, memory_budget, false);
  return builder.run(input);
}

std::expected<XmlTree, std::string> xml_tree_parse_in_place(std::string_view input, std::uint64_t node_limit,
                                                            std::uint64_t memory_budget) {
  TreeBuilder builder(node_limit, memory_budget, true);
  return builder.run(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
}

}  // namespace dravik_qes_core::verify::tree
