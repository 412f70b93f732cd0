#include "pdf/content_scan.h"

#include <algorithm>
#include <optional>
#include <charconv>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/char_class.h"
#include "pdf/classic_xref.h"
#include "pdf/lexer.h"
#include "pdf/loaded_objects.h"
#include "pdf/plain_value.h"

namespace dravik_qes_core::pdf {

namespace {

constexpr std::string_view kMarkers[] = {"/EmbeddedFiles", "/AF", "/FileAttachment", "/RichMedia", "/EF", "/ObjStm"};
constexpr int kResolveHops = 15;
constexpr int kActionDepth = 16;
constexpr int kCoverageDepth = 32;
constexpr int kAttachmentDepth = 32;
constexpr std::size_t kMetadataWindow = 1048576;
// The scan may parse this many times the file's bytes, and this much more, before it gives up undecided: each
// object is resolved about once per walk, so no document that a reader shows comes near it, while one that names
// a large object from everywhere cannot make the scan parse it again for every mention. A step of a walk costs
// this much besides what it parses.
constexpr std::size_t kParseBudgetPerByte = 8;
constexpr std::size_t kParseBudgetBase = 1u << 20;
constexpr std::size_t kStepCost = 16;

// The first bytes of a metadata stream's data as written, where the scan looks for the PDF/A part.
std::string_view metadata_window(QPDFObjectHandle stream, std::string& held) {
  std::shared_ptr<Buffer> data = stream.getRawStreamData();
  held.assign(reinterpret_cast<const char*>(data->getBuffer()), std::min<std::size_t>(data->getSize(), kMetadataWindow));
  return held;
}
std::string_view metadata_window(const PlainValue& stream, std::string&) {
  const std::string_view data = stream.raw_stream_bytes();
  return data.substr(0, std::min(data.size(), kMetadataWindow));
}

// The scan over one document's objects, read through `Source` (its value(og) and reads_bytes()) as values of
// type `V`: the reader's own handles, or values built from the bytes (plain_value.h) that answer the same queries.
template <class Source, class V>
class Scanner {
 public:
  Scanner(Source& reader, const ObjectSurvey& survey, std::string_view bytes)
      : reader_(reader), survey_(survey), loaded_(survey.loaded.objects), bytes_(bytes),
        parsed_at_start_(reader.bytes_parsed()) {
    budget_ = bytes.size() > (SIZE_MAX - kParseBudgetBase) / kParseBudgetPerByte
                  ? SIZE_MAX
                  : kParseBudgetPerByte * bytes.size() + kParseBudgetBase;
  }

  // Follows references; nullopt when absent (too many hops or not loaded).
  std::optional<V> resolve(V h) {
    if (!h.isIndirect()) return h.isNull() ? std::nullopt : std::optional<V>(h);
    return resolve(h.getObjGen());
  }

  // The same for a reference to `og`.
  std::optional<V> resolve(QPDFObjGen og) {
    for (int hops = 0;; ++hops) {
      if (hops >= kResolveHops) return std::nullopt;
      if (!loaded_.contains(og)) return std::nullopt;
      V next = reader_.value(og);
      // The loaded object itself (its value is direct behind the handle), or a direct value: the end.
      if (!next.isIndirect() || next.getObjGen() == og) {
        return next.isNull() ? std::nullopt : std::optional<V>(next);
      }
      og = next.getObjGen();
    }
  }

  // The entry's value, followed: nothing when the reader's hasKey would say it is not there (a null value, or a
  // reference to an object that is null or did not load), asked of the walk's reader rather than of the reader's
  // own lookup, which for a member of an object stream builds every member of the stream.
  std::optional<V> value(V dict, const char* key) {
    if (!dict.isDictionary()) return std::nullopt;
    return resolve(dict.getKey(key));
  }

  // The entry as it stands. The reader's hasKey answers false for a reference to an object it did not
  // load; such a reference is still a present value here (it then resolves to nothing).
  static std::optional<V> raw(V dict, const char* key) {
    if (!dict.isDictionary()) return std::nullopt;
    V v = dict.getKey(key);
    if (!v.isIndirect() && v.isNull()) return std::nullopt;
    return v;
  }
  static bool present(V dict, const char* key) { return raw(dict, key).has_value(); }

  bool inert_annotation(V a) const { return a.isIndirect() && inert_annotation(a.getObjGen()); }
  bool inert_annotation(QPDFObjGen og) const {
    if (!reader_.reads_bytes()) return false;
    const auto& inert = survey_.inert_annotations;
    return std::binary_search(inert.begin(), inert.end(), og);
  }

  // The annotations of a page the walk read without building it, when that page holds nothing else the scan
  // looks at (see ObjectSurvey::leaf_pages); nothing when the page must be read.
  const std::vector<QPDFObjGen>* leaf_page(V node) const {
    if (!node.isIndirect() || !reader_.reads_bytes()) return nullptr;
    auto it = survey_.leaf_pages.find(node.getObjGen());
    return it == survey_.leaf_pages.end() ? nullptr : &it->second;
  }

  // One annotation of a page: Found when it is or carries an attachment; its actions are noted.
  bool annotation_found(std::optional<V> ad) {
    if (!ad || !ad->isDictionary()) return false;
    auto st = value(*ad, "/Subtype");
    if (st && (st->isNameAndEquals("/FileAttachment") || st->isNameAndEquals("/RichMedia"))) return true;
    if (files_listed(*ad)) return true;
    if (auto act = raw(*ad, "/A")) actions_.push_back(*act);
    collect_aa(*ad);
    return false;
  }

  // One step of a walk: false once the steps and the bytes parsed for the scan have used up its budget.
  bool spend() {
    steps_ += kStepCost;
    return steps_ + (reader_.bytes_parsed() - parsed_at_start_) <= budget_;
  }

  // Whether an annotation met again (a page may list one many times, or pages share it) was already looked at: its
  // files and actions are noted once.
  bool annotation_seen(QPDFObjGen og) { return !annotations_seen_.insert(og).second; }
  // Whether a page's /Annots names a list already read for another page: pages may share one list, which is read
  // once, as each annotation is.
  bool annotation_list_seen(std::optional<V> listed) {
    return listed && listed->isIndirect() && !annotation_lists_seen_.insert(listed->getObjGen()).second;
  }

  bool nonempty_array(std::optional<V> v) {
    return v && v->isArray() && v->getArrayNItems() >= 1;
  }

  // The dictionary's /AF is a list of files: an object named as one and found empty once is not read again.
  bool files_listed(V dict) {
    if (!dict.isDictionary()) return false;
    const V af = dict.getKey("/AF");
    if (af.isIndirect() && !file_lists_seen_.insert(af.getObjGen()).second) return false;
    return nonempty_array(value(dict, "/AF"));
  }

  // The dictionary's additional actions, noted for the action walk; an object named as such by many dictionaries
  // is noted once.
  void collect_aa(V dict) {
    if (!dict.isDictionary()) return;
    const V named = dict.getKey("/AA");
    if (named.isIndirect() && !additional_actions_seen_.insert(named.getObjGen()).second) return;
    auto aa = resolve(named);
    if (aa && aa->isDictionary()) {
      for (auto& [k, v] : aa->getDictAsMap()) actions_.push_back(v);
    }
  }

  ScanVerdict run(V catalog) {
    // 5. catalog /AF
    if (files_listed(catalog)) return ScanVerdict::Found;
    // 6. the EmbeddedFiles name tree
    if (auto names = value(catalog, "/Names"); names && present(*names, "/EmbeddedFiles")) {
      auto ef = resolve(names->getKey("/EmbeddedFiles"));
      if (!ef || !ef->isDictionary()) return ScanVerdict::Unknown;
      std::vector<V> stack{names->getKey("/EmbeddedFiles")};
      std::set<QPDFObjGen> visited;
      while (!stack.empty()) {
        V node = stack.back();
        stack.pop_back();
        if (!spend()) return ScanVerdict::Unknown;
        if (node.isIndirect() && !visited.insert(node.getObjGen()).second) continue;
        auto n = resolve(node);
        if (!n || !n->isDictionary()) continue;
        auto leaf = value(*n, "/Names");
        if (leaf && leaf->isArray() && leaf->getArrayNItems() > 1) return ScanVerdict::Found;
        auto kids = value(*n, "/Kids");
        if (kids && kids->isArray()) {
          for (auto& k : kids->getArrayAsVector()) stack.push_back(k);
        }
      }
    }
    // 7. catalog actions
    if (auto oa = raw(catalog, "/OpenAction")) actions_.push_back(*oa);
    collect_aa(catalog);
    // 8. page tree
    {
      std::vector<V> stack;
      if (auto pages = raw(catalog, "/Pages")) stack.push_back(*pages);
      std::set<QPDFObjGen> visited;
      while (!stack.empty()) {
        V node = stack.back();
        stack.pop_back();
        if (!spend()) return ScanVerdict::Unknown;
        if (node.isIndirect() && !visited.insert(node.getObjGen()).second) continue;
        if (const std::vector<QPDFObjGen>* annots = leaf_page(node)) {
          // No kids, files or actions of its own: only its annotations, as they would be read from it.
          for (const QPDFObjGen& a : *annots) {
            if (!spend()) return ScanVerdict::Unknown;
            if (annotation_seen(a) || inert_annotation(a)) continue;
            if (annotation_found(resolve(a))) return ScanVerdict::Found;
          }
          continue;
        }
        auto n = resolve(node);
        if (!n || !n->isDictionary()) continue;
        if (auto kids = value(*n, "/Kids"); kids && kids->isArray()) {
          for (auto& k : kids->getArrayAsVector()) stack.push_back(k);
        }
        if (files_listed(*n)) return ScanVerdict::Found;
        collect_aa(*n);
        if (annotation_list_seen(raw(*n, "/Annots"))) continue;
        if (auto annots = value(*n, "/Annots"); annots && annots->isArray()) {
          for (auto& a : annots->getArrayAsVector()) {
            if (!spend()) return ScanVerdict::Unknown;
            if (a.isIndirect() && annotation_seen(a.getObjGen())) continue;
            // The walk over every object already read this one and found nothing in it for this scan.
            if (inert_annotation(a)) continue;
            if (annotation_found(resolve(a))) return ScanVerdict::Found;
          }
        }
      }
    }
    // 9. outlines and form fields
    {
      std::vector<V> stack;
      std::vector<V> initial;
      if (auto outlines = value(catalog, "/Outlines"); outlines && outlines->isDictionary()) {
        if (auto first = raw(*outlines, "/First")) initial.push_back(*first);
      }
      if (auto af = value(catalog, "/AcroForm"); af && af->isDictionary()) {
        if (auto fields = value(*af, "/Fields"); fields && fields->isArray()) {
          for (auto& f : fields->getArrayAsVector()) initial.push_back(f);
        }
      }
      // A stack pops the last first; push in reverse to visit in the listed order.
      stack.assign(initial.rbegin(), initial.rend());
      std::set<QPDFObjGen> visited;
      while (!stack.empty()) {
        V node = stack.back();
        stack.pop_back();
        if (!spend()) return ScanVerdict::Unknown;
        if (node.isIndirect() && !visited.insert(node.getObjGen()).second) continue;
        auto n = resolve(node);
        if (!n || !n->isDictionary()) continue;
        if (auto act = raw(*n, "/A")) actions_.push_back(*act);
        collect_aa(*n);
        for (const char* key : {"/First", "/Next", "/Kids"}) {
          auto v = raw(*n, key);
          if (!v) continue;
          auto rv = v->isIndirect() ? resolve(*v) : v;
          if (rv && rv->isArray()) {
            for (auto& e : rv->getArrayAsVector()) stack.push_back(e);
          } else {
            stack.push_back(*v);
          }
        }
      }
    }
    // 10. actions
    {
      static const char* kActionKeys[] = {"/F", "/Win", "/Mac", "/Unix", "/T", "/R", "/C", "/D", "/Sound",
                                          "/Annotation", "/Movie"};
      std::vector<std::pair<V, int>> work;
      for (auto it = actions_.rbegin(); it != actions_.rend(); ++it) work.emplace_back(*it, 0);
      std::set<QPDFObjGen> visited;
      while (!work.empty()) {
        auto [item, depth] = work.back();
        work.pop_back();
        if (!spend()) return ScanVerdict::Unknown;
        if (depth > kActionDepth) return ScanVerdict::Unknown;
        if (item.isIndirect()) {
          if (!visited.insert(item.getObjGen()).second) continue;
          int hops = 0;
          bool dropped = false;
          while (item.isIndirect()) {
            if (++hops > kActionDepth) return ScanVerdict::Unknown;
            if (!loaded_.contains(item.getObjGen())) {
              dropped = true;
              break;
            }
            V next = reader_.value(item.getObjGen());
            if (next.isIndirect() && next.getObjGen() == item.getObjGen()) {
              item = next;
              break;
            }
            item = next;
          }
          if (dropped) continue;
        }
        if (item.isArray()) {
          if (depth == 0) continue;
          for (auto& e : item.getArrayAsVector()) work.emplace_back(e, depth + 1);
          continue;
        }
        V dict = item.isStream() ? item.getDict() : item;
        if (!dict.isDictionary()) continue;
        if (present(dict, "/EF") || present(dict, "/RF")) return ScanVerdict::Found;
        if (present(dict, "/Next")) {
          V next = dict.getKey("/Next");
          auto rn = next.isIndirect() ? resolve(next) : std::optional<V>(next);
          if (rn && rn->isArray()) {
            for (auto& e : rn->getArrayAsVector()) work.emplace_back(e, 0);
          } else {
            work.emplace_back(next, 0);
          }
        }
        for (const char* key : kActionKeys) {
          if (present(dict, key)) work.emplace_back(dict.getKey(key), depth + 1);
        }
      }
    }
    return pdf_objstm_verdict(survey_, bytes_);
  }

  bool pdfa3(V catalog) {
    auto md = value(catalog, "/Metadata");
    if (!md || !md->isStream()) return false;
    if (present(md->getDict(), "/Filter")) return false;
    std::string held;
    std::string_view text;
    try {
      text = metadata_window(*md, held);
    } catch (const std::exception&) {
      return false;
    }
    for (std::string_view pat : {std::string_view("pdfaid:part=\""), std::string_view("pdfaid:part='"),
                                 std::string_view("<pdfaid:part>")}) {
      std::size_t at = text.find(pat);
      if (at == std::string_view::npos) continue;
      std::size_t after = at + pat.size();
      return after < text.size() && text[after] == '3';
    }
    return false;
  }


 private:
  Source& reader_;
  const ObjectSurvey& survey_;
  const ObjectSet& loaded_;
  std::string_view bytes_;
  std::size_t parsed_at_start_ = 0;
  std::size_t budget_ = 0;
  std::size_t steps_ = 0;
  std::set<QPDFObjGen> annotations_seen_;
  std::set<QPDFObjGen> annotation_lists_seen_;     // /Annots lists read for some page
  std::set<QPDFObjGen> file_lists_seen_;          // objects already read as an /AF
  std::set<QPDFObjGen> additional_actions_seen_;  // objects already read as an /AA
  std::vector<V> actions_;
};

// The objects the loaded ones name, repeats and all, in a flat list: one reference costs a copy, not a tree
// node. Repeats are dropped only once the list grows long, so it never grows far past the distinct ones.
class NamedObjects {
 public:
  void add(QPDFObjGen og) {
    list_.push_back(og);
    if (list_.size() >= next_compact_) compact();
  }
  void add(const std::vector<QPDFObjGen>& ogs) {
    list_.insert(list_.end(), ogs.begin(), ogs.end());
    if (list_.size() >= next_compact_) compact();
  }
  void clear() {
    list_.clear();
    next_compact_ = kFirstCompact;
  }
  // Every named object at least once.
  const std::vector<QPDFObjGen>& all() const { return list_; }

 private:
  static constexpr std::size_t kFirstCompact = 1u << 20;
  void compact() {
    std::sort(list_.begin(), list_.end());
    list_.erase(std::unique(list_.begin(), list_.end()), list_.end());
    next_compact_ = std::max(kFirstCompact, 2 * list_.size());
  }
  std::vector<QPDFObjGen> list_;
  std::size_t next_compact_ = kFirstCompact;
};

// Walks one loaded object; answers false on nesting deeper than allowed. Each loaded object is entered at
// depth 0, so a reference is not a level of nesting: a long chain of objects linked by references (outline
// items by /Next, a deep page tree) is ordinary and must not read as too deep. The objects it names are
// gathered for the caller, who knows which of them loaded once every object was walked.
bool coverage_walk(QPDFObjectHandle top, NamedObjects& named) {
  struct Item {
    QPDFObjectHandle h;
    int depth;
  };
  std::vector<Item> stack{{std::move(top), 0}};
  while (!stack.empty()) {
    Item it = std::move(stack.back());
    stack.pop_back();
    if (it.depth > kCoverageDepth) return false;
    QPDFObjectHandle h = it.h;
    std::vector<QPDFObjectHandle> children;
    if (h.isArray()) {
      children = h.getArrayAsVector();
    } else if (h.isDictionary() || h.isStream()) {
      QPDFObjectHandle d = h.isStream() ? h.getDict() : h;
      for (auto& [k, v] : d.getDictAsMap()) children.push_back(v);
    }
    for (auto& c : children) {
      if (c.isIndirect()) {
        named.add(c.getObjGen());
      } else {
        stack.push_back({c, it.depth + 1});
      }
    }
  }
  return true;
}

// One lexical pass; true when a header of a missing object or an ObjStm inside an unloaded object appears.
// Its own scanning rather than the lexer, on purpose: it runs over whole files the reader could only partly
// load, stream data and damaged bytes included, where the lexer would stop at the first malformed token and
// let a file hide an object behind it; the passes also differ in what they skip, and "0obj" glued counts.
bool raw_pass(std::string_view b, const std::set<int>& missing, const std::set<int>& loaded_nums, bool skip_comments,
              bool skip_strings) {
  std::size_t i = 0;
  std::string_view prev2, prev1;
  bool inside_unloaded = false;
  while (i < b.size()) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    if (is_pdf_space(c)) {
      ++i;
      continue;
    }
    if (c == '%' && skip_comments) {
      while (i < b.size() && b[i] != '\n' && b[i] != '\r') ++i;
      continue;
    }
    if (skip_strings && inside_unloaded && c == '(') {
      int nest = 0;
      while (i < b.size()) {
        char ch = b[i++];
        if (ch == '\\') {
          ++i;
          continue;
        }
        if (ch == '(') ++nest;
        if (ch == ')' && --nest == 0) break;
      }
      continue;
    }
    if (skip_strings && inside_unloaded && c == '<' && (i + 1 >= b.size() || b[i + 1] != '<')) {
      while (i < b.size() && b[i] != '>') ++i;
      ++i;
      continue;
    }
    std::size_t start = i;
    if (c == '/') {
      ++i;
      while (i < b.size() && is_pdf_regular(static_cast<std::uint8_t>(b[i])))
        ++i;
      if (inside_unloaded && pdf_name_unescape(b.substr(start + 1, i - start - 1)) == "ObjStm") return true;
      prev2 = prev1;
      prev1 = b.substr(start, i - start);
      continue;
    }
    if (is_pdf_delimiter(c)) {
      ++i;
      prev2 = prev1;
      prev1 = b.substr(start, 1);
      continue;
    }
    while (i < b.size() && is_pdf_regular(static_cast<std::uint8_t>(b[i])))
      ++i;
    std::string_view tok = b.substr(start, i - start);
    // "obj" alone after two numbers, or glued to the generation number.
    std::string_view num_tok, gen_tok;
    bool header = false;
    auto all_digits = [](std::string_view t) {
      return !t.empty() && std::all_of(t.begin(), t.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    };
    if (tok == "obj" && all_digits(prev1) && all_digits(prev2)) {
      num_tok = prev2;
      header = true;
    } else if (tok.size() > 3 && tok.ends_with("obj") && all_digits(tok.substr(0, tok.size() - 3)) &&
               all_digits(prev1)) {
      num_tok = prev1;
      header = true;
    }
    if (header) {
      std::uint64_t num = 0;
      auto r = std::from_chars(num_tok.data(), num_tok.data() + num_tok.size(), num);
      if (r.ec == std::errc() && num < (1ull << 32)) {
        if (missing.contains(static_cast<int>(num))) return true;
        inside_unloaded = !loaded_nums.contains(static_cast<int>(num));
      }
    } else if (tok == "endobj" || tok == "stream") {
      inside_unloaded = false;
    }
    prev2 = prev1;
    prev1 = tok;
  }
  return false;
}

// 1 when the object holds an embedded file (an /EF entry or an /EmbeddedFile type), 0 when not, -1 when it
// nests too deep to tell. References are not followed: every object is tested on its own.
int attachment_in(QPDFObjectHandle h, int depth) {
  if (depth > kAttachmentDepth) return -1;
  if (h.isIndirect() && depth > 0) return 0;
  if (h.isDictionary() || h.isStream()) {
    QPDFObjectHandle d = h.isStream() ? h.getDict() : h;
    if (d.hasKey("/EF")) {
      QPDFObjectHandle ef = d.getKey("/EF");
      if (ef.isIndirect() || ef.isDictionary()) return 1;
    }
    if (d.hasKey("/Type")) {
      QPDFObjectHandle t = d.getKey("/Type");
      if (!t.isIndirect() && t.isNameAndEquals("/EmbeddedFile")) return 1;
    }
    for (auto& [k, v] : d.getDictAsMap()) {
      int r = attachment_in(v, depth + 1);
      if (r != 0) return r;
    }
    return 0;
  }
  if (h.isArray()) {
    for (auto& v : h.getArrayAsVector()) {
      int r = attachment_in(v, depth + 1);
      if (r != 0) return r;
    }
  }
  return 0;
}

}  // namespace

// A byte scan for "/" rather than the lexer, on purpose: it is the answer for files the reader cannot load,
// so it must see names inside strings and streams and go on past any malformed token.
std::optional<std::size_t> pdf_token_scan(std::string_view bytes, std::span<const std::string_view> markers) {
  // A token can only match where the bytes hold its marker or a '#': bytes holding none of them are answered by
  // a search for each, far cheaper than stopping at each of a large file's names.
  auto holds = [&](std::string_view what) {
    return ::memmem(bytes.data(), bytes.size(), what.data(), what.size()) != nullptr;
  };
  if (!holds("#") && std::none_of(markers.begin(), markers.end(), holds)) return std::nullopt;
  std::size_t i = 0;
  while ((i = bytes.find('/', i)) != std::string_view::npos) {
    std::size_t start = i;
    std::size_t end = i + 1;
    while (end < bytes.size() && !is_pdf_space(static_cast<unsigned char>(bytes[end])) &&
           !is_pdf_delimiter(static_cast<unsigned char>(bytes[end])))
      ++end;
    std::string_view tok = bytes.substr(start, end - start);
    for (std::string_view m : markers) {
      if (m == "/EF" ? tok == "/EF" : tok.starts_with(m)) return end;
    }
    if (tok.find('#') != std::string_view::npos) return end;
    i = end;
  }
  return std::nullopt;
}

namespace {

// The survey through any walker of the document's entries (ObjectReader::walk's form).
template <class Walker>
ObjectSurvey object_survey(Walker& reader, bool attachment_test) {
  ObjectSurvey out;
  NamedObjects named;
  auto visit = [&](QPDFObjGen og, const ObjectSeen& seen) {
    if (seen.named) {
      // Not built: what it names is all the coverage check needs, and it holds no attachment.
      named.add(*seen.named);
      if (seen.inert_annotation) out.inert_annotations.push_back(og);
      if (seen.leaf_page_annots) out.leaf_pages.emplace(og, *seen.leaf_page_annots);
      return;
    }
    if (!out.too_deep && !out.failed) {
      try {
        if (!coverage_walk(seen.value, named)) out.too_deep = true;
      } catch (const std::exception&) {
        out.failed = true;
      }
    }
    if (attachment_test && out.attachment == 0) {
      try {
        out.attachment = attachment_in(seen.value, 0);
      } catch (const std::exception&) {
        out.attachment = -1;  // what the reader throws while walking is an unreadable structure
      }
    }
  };
  auto again = [&] {
    out = ObjectSurvey{};
    named.clear();
  };
  out.loaded = reader.walk(visit, again);
  for (const QPDFObjGen& og : named.all()) {
    if (!out.loaded.objects.contains(og)) out.missing.insert(og.getObj());
  }
  return out;
}

}  // namespace

ObjectSurvey pdf_object_survey(ObjectReader& reader, bool attachment_test) { return object_survey(reader, attachment_test); }

ScanVerdict pdf_objstm_verdict(const ObjectSurvey& survey, std::string_view bytes) {
  try {
    if (survey.too_deep || survey.failed) return ScanVerdict::Unknown;
    if (survey.missing.empty()) return ScanVerdict::Clean;
    std::set<int> loaded_nums;
    for (const auto& og : survey.loaded.objects) loaded_nums.insert(og.getObj());
    if (raw_pass(bytes, survey.missing, loaded_nums, true, false)) return ScanVerdict::Unknown;
    if (raw_pass(bytes, survey.missing, loaded_nums, false, false)) return ScanVerdict::Unknown;
    if (raw_pass(bytes, survey.missing, loaded_nums, true, true)) return ScanVerdict::Unknown;
    return ScanVerdict::Clean;
  } catch (const std::exception&) {
    return ScanVerdict::Unknown;
  }
}

ScanVerdict pdf_objstm_scan(QPDF& doc, std::string_view bytes) {
  try {
    ObjectReader reader(doc, bytes);
    return pdf_objstm_verdict(pdf_object_survey(reader), bytes);
  } catch (const std::exception&) {
    return ScanVerdict::Unknown;
  }
}

namespace {

// The document's catalog as the reader's root, read through the walk's reader: the reader's own lookup would
// build a catalog packed in an object stream together with every other member of that stream.
QPDFObjectHandle catalog_of(QPDF& doc, ObjectReader& reader) {
  QPDFObjectHandle root = doc.getTrailer().getKey("/Root");
  return root.isIndirect() ? reader.value(root.getObjGen()) : root;
}

// The raw-token answer, used only when the structure cannot be read: computed then, not before, since it
// reads every byte of the file and a readable document never needs it.
ScanVerdict token_fallback(std::string_view bytes) {
  return pdf_token_scan(bytes, kMarkers) ? ScanVerdict::Unknown : ScanVerdict::Clean;
}

}  // namespace

ActiveContentScan pdf_active_content_scan(QPDF& doc, std::string_view bytes, ObjectReader& reader,
                                          const ObjectSurvey& survey) {
  ActiveContentScan out;
  if (bytes.size() > kActiveScanMaxInput) return out;
  try {
    QPDFObjectHandle catalog = catalog_of(doc, reader);
    if (!catalog.isDictionary()) {
      out.embedded = token_fallback(bytes);
      return out;
    }
    Scanner<ObjectReader, QPDFObjectHandle> s(reader, survey, bytes);
    out.embedded = s.run(catalog);
    out.pdfa3 = s.pdfa3(catalog);
  } catch (const std::exception&) {
    out.pdfa3 = false;
    out.embedded = token_fallback(bytes);
  }
  return out;
}

ActiveContentScan pdf_active_content_scan(QPDF& doc, std::string_view bytes) {
  if (bytes.size() > kActiveScanMaxInput) return ActiveContentScan{};
  try {
    ObjectReader reader(doc, bytes);
    if (!catalog_of(doc, reader).isDictionary()) return ActiveContentScan{false, token_fallback(bytes)};
    const ObjectSurvey survey = pdf_object_survey(reader);
    return pdf_active_content_scan(doc, bytes, reader, survey);
  } catch (const std::exception&) {
    return ActiveContentScan{false, token_fallback(bytes)};
  }
}

ActiveContentScan pdf_active_content_scan(std::string_view bytes) {
  ActiveContentScan out;
  if (bytes.size() > kActiveScanMaxInput) return out;
  // A file written the plain classic way is scanned from its bytes, without the reader's load of every entry;
  // any other, or one that does not read so, the reader's way.
  if (auto xref = read_classic_xref(bytes)) {
    if (auto plain = pdf_active_content_scan_plain(bytes, std::move(xref->objects), xref->trailer)) return *plain;
  }
  return pdf_active_content_scan_reader(bytes);
}

ActiveContentScan pdf_active_content_scan_reader(std::string_view bytes) {
  ActiveContentScan out;
  if (bytes.size() > kActiveScanMaxInput) return out;
  try {
    QPDF q;
    q.setSuppressWarnings(true);
    q.processMemoryFile("scan.pdf", bytes.data(), bytes.size());
    return pdf_active_content_scan(q, bytes);
  } catch (const std::exception&) {
    out.embedded = token_fallback(bytes);
    return out;
  }
}

namespace {

// Every listed object read by pdf_plain_object, in order, for the survey; one that is not plain ends the walk
// (NotPlain), since only the reader can say what it holds.
struct NotPlain {};

class PlainWalker {
 public:
  PlainWalker(std::string_view bytes, const std::vector<std::pair<QPDFObjGen, std::size_t>>& objects)
      : bytes_(bytes), objects_(objects) {}

  template <class Visit, class Restart>
  LoadedObjects walk(Visit&& visit, Restart&&) {
    LoadedObjects out;
    PlainObject plain;
    for (const auto& [og, offset] : objects_) {
      if (!pdf_plain_object(bytes_, og, offset, plain)) throw NotPlain{};
      const ObjectSeen seen = seen_unbuilt(plain);
      out.objects.add_last(og);
      visit(og, seen);
    }
    return out;
  }

 private:
  std::string_view bytes_;
  const std::vector<std::pair<QPDFObjGen, std::size_t>>& objects_;
};

}  // namespace

std::optional<ActiveContentScan> pdf_active_content_scan_plain(std::string_view bytes,
                                                               std::vector<std::pair<QPDFObjGen, std::size_t>> objects,
                                                               std::size_t trailer) {
  if (bytes.size() > kActiveScanMaxInput) return ActiveContentScan{};
  try {
    PlainWalker walker(bytes, objects);
    const ObjectSurvey survey = object_survey(walker, false);
    // A name of an object that is not there is judged from the raw bytes by the reader's way only.
    if (!survey.missing.empty() || survey.too_deep || survey.failed) return std::nullopt;
    const PlainSource source(bytes, std::move(objects));
    const PlainValue root = source.dictionary_at(trailer).getKey("/Root");
    ActiveContentScan out;
    if (!root.isDictionary()) {
      out.embedded = token_fallback(bytes);
      return out;
    }
    Scanner<const PlainSource, PlainValue> s(source, survey, bytes);
    out.embedded = s.run(root);
    out.pdfa3 = s.pdfa3(root);
    return out;
  } catch (const NotPlain&) {
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace dravik_qes_core::pdf
