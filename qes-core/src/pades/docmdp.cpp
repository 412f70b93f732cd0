#include "pades/docmdp.h"

#include <algorithm>
#include <set>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/char_class.h"
#include "pdf/content_scan.h"
#include "pdf/lexer.h"
#include "pdf/loaded_objects.h"

namespace dravik_qes_core::pades {

namespace {

constexpr int kMaxHops = 7;
constexpr std::size_t kWalkBudget = 1000000;
constexpr std::size_t kEncryptWindow = 256;

enum class FollowState { Absent, Unreadable, Value };
struct Followed {
  FollowState state = FollowState::Absent;
  QPDFObjectHandle value;
};

class PermissionReader {
 public:
  PermissionReader(pdf::ObjectReader& reader, const pdf::ObjectSet& loaded) : reader_(reader), loaded_(loaded) {}

  Followed follow(QPDFObjectHandle h) {
    for (int hops = 0; h.isIndirect(); ++hops) {
      if (hops >= kMaxHops || !loaded_.contains(h.getObjGen())) return {FollowState::Unreadable, {}};
      QPDFObjectHandle next = reader_.value(h.getObjGen());
      if (next.isIndirect() && next.getObjGen() == h.getObjGen()) {
        h = next;
        break;
      }
      h = next;
    }
    if (h.isNull()) return {FollowState::Absent, {}};
    return {FollowState::Value, h};
  }

  Followed key(QPDFObjectHandle dict, const char* k) {
    if (!present(dict, k)) return {FollowState::Absent, {}};
    return follow(dict.getKey(k));
  }

  // The reader's hasKey, answered from the walk: the reader would read a named object its own way, and for a
  // member of an object stream that builds every member of the stream. A key is there when its value is not
  // null: a direct value, or an object that loaded and is not written as null (one that did not load is null to
  // the reader).
  bool present(QPDFObjectHandle dict, const char* k) {
    if (!dict.isDictionary()) return false;
    QPDFObjectHandle v = dict.getKey(k);
    if (!v.isIndirect()) return !v.isNull();
    if (!loaded_.contains(v.getObjGen())) return false;
    return !reader_.value(v.getObjGen()).isNull();
  }

  bool take_budget(std::size_t n) {
    if (n > budget_) return false;
    budget_ -= n;
    return true;
  }

  // P of a /P entry: 2 when absent, 0 when unreadable.
  int p_value(QPDFObjectHandle dict) {
    Followed p = key(dict, "/P");
    if (p.state == FollowState::Absent) return 2;
    if (p.state == FollowState::Unreadable || !p.value.isInteger()) return 0;
    long long v = p.value.getIntValue();
    return (v >= 1 && v <= 3) ? static_cast<int>(v) : 0;
  }

  // The DocMDP transform of a signature dictionary: -1 unreadable, 0 none, else the smallest P.
  int reference_search(QPDFObjectHandle sig) {
    Followed ref = key(sig, "/Reference");
    if (ref.state == FollowState::Absent) return 0;
    if (ref.state == FollowState::Unreadable || !ref.value.isArray()) return -1;
    auto items = ref.value.getArrayAsVector();
    if (!take_budget(items.size())) return -1;
    int best = 0;
    for (auto& item : items) {
      Followed el = follow(item);
      if (el.state != FollowState::Value || !el.value.isDictionary()) return -1;
      Followed tm = key(el.value, "/TransformMethod");
      if (tm.state == FollowState::Unreadable) return -1;
      if (tm.state != FollowState::Value || !tm.value.isNameAndEquals("/DocMDP")) continue;
      Followed params = key(el.value, "/TransformParams");
      int p = 2;
      if (params.state == FollowState::Unreadable) return -1;
      if (params.state == FollowState::Value) {
        if (!params.value.isDictionary()) return -1;
        p = p_value(params.value);
        if (p == 0) return -1;
      }
      best = best == 0 ? p : std::min(best, p);
    }
    return best;
  }

  // The field walk: -1 unreadable, 0 none, else the smallest P.
  int field_walk(QPDFObjectHandle fields) {
    struct Node {
      QPDFObjectHandle h;
      bool is_sig;
      bool has_value;
    };
    auto items = fields.getArrayAsVector();
    if (!take_budget(items.size())) return -1;
    std::vector<Node> stack;
    std::set<QPDFObjGen> seen;
    auto push = [&](QPDFObjectHandle h, bool is_sig, bool has_value) {
      if (h.isIndirect() && !seen.insert(h.getObjGen()).second) return;
      stack.push_back({h, is_sig, has_value});
    };
    for (auto& f : items) push(f, false, false);
    int best = 0;
    auto add = [&](int p) { best = best == 0 ? p : std::min(best, p); };
    while (!stack.empty()) {
      Node n = stack.back();
      stack.pop_back();
      Followed node = follow(n.h);
      if (node.state != FollowState::Value || !node.value.isDictionary()) return -1;
      QPDFObjectHandle d = node.value;
      Followed ft = key(d, "/FT");
      bool is_sig = n.is_sig;
      if (ft.state == FollowState::Unreadable) return -1;
      if (ft.state == FollowState::Value) {
        if (!ft.value.isName()) return -1;
        is_sig = ft.value.getName() == "/Sig";
      }
      bool has_value = n.has_value;
      if (is_sig) {
        Followed v = key(d, "/V");
        if (v.state == FollowState::Unreadable) return -1;
        if (v.state == FollowState::Value) {
          if (!v.value.isDictionary()) return -1;
          int r = reference_search(v.value);
          if (r < 0) return -1;
          if (r > 0) add(r);
          has_value = true;
        }
        if (has_value) {
          Followed lock = key(d, "/Lock");
          if (lock.state == FollowState::Unreadable) return -1;
          if (lock.state == FollowState::Value) {
            if (!lock.value.isDictionary()) return -1;
            Followed lp = key(lock.value, "/P");
            if (lp.state == FollowState::Unreadable) return -1;
            if (lp.state == FollowState::Value) {
              int p = p_value(lock.value);
              if (p == 0) return -1;
              add(p);
            }
          }
        }
      }
      Followed kids = key(d, "/Kids");
      if (kids.state == FollowState::Absent) continue;
      if (kids.state == FollowState::Unreadable || !kids.value.isArray()) return -1;
      auto ks = kids.value.getArrayAsVector();
      if (!take_budget(ks.size())) return -1;
      for (auto& k : ks) push(k, is_sig, has_value);
    }
    return best;
  }

 private:
  pdf::ObjectReader& reader_;
  const pdf::ObjectSet& loaded_;
  std::size_t budget_ = kWalkBudget;
};

std::optional<DocMdpRefusal> read_parsed(QPDF& q, std::string_view bytes) {
  if (q.isEncrypted()) return DocMdpRefusal::Encrypted;
  if (q.getTrailer().hasKey("/Encrypt")) return DocMdpRefusal::Encrypted;

  // One walk over every object the reader can load serves the attachment test below, the check that every
  // named object is there and the active-content scan: it says which cross-reference entries name an object
  // the reader could load (an object written as null holds no attachment and is loaded like any other), and
  // the first loaded object, in the order of the entries, that holds an embedded file or nests too deep.
  pdf::ObjectReader reader(q, bytes);
  const pdf::ObjectSurvey survey = pdf::pdf_object_survey(reader, true);
  const pdf::ObjectSet& loaded = survey.loaded.objects;
  const bool all_loaded = survey.loaded.all;

  PermissionReader pr(reader, loaded);
  Followed catalog = pr.key(q.getTrailer(), "/Root");
  if (catalog.state != FollowState::Value || !catalog.value.isDictionary()) return DocMdpRefusal::Unreadable;
  int best = 0;
  auto add = [&](int p) { best = best == 0 ? p : std::min(best, p); };

  Followed perms = pr.key(catalog.value, "/Perms");
  if (perms.state == FollowState::Unreadable) return DocMdpRefusal::Unreadable;
  if (perms.state == FollowState::Value) {
    if (!perms.value.isDictionary()) return DocMdpRefusal::Unreadable;
    Followed docmdp = pr.key(perms.value, "/DocMDP");
    if (docmdp.state == FollowState::Unreadable) return DocMdpRefusal::Unreadable;
    if (docmdp.state == FollowState::Value) {
      if (!docmdp.value.isDictionary()) return DocMdpRefusal::Unreadable;
      int r = pr.reference_search(docmdp.value);
      if (r <= 0) return DocMdpRefusal::Unreadable;
      add(r);
    }
  }

  Followed acroform = pr.key(catalog.value, "/AcroForm");
  if (acroform.state == FollowState::Unreadable) return DocMdpRefusal::Unreadable;
  if (acroform.state == FollowState::Value) {
    if (!acroform.value.isDictionary()) return DocMdpRefusal::Unreadable;
    Followed fields = pr.key(acroform.value, "/Fields");
    if (fields.state == FollowState::Unreadable) return DocMdpRefusal::Unreadable;
    if (fields.state == FollowState::Value) {
      if (!fields.value.isArray()) return DocMdpRefusal::Unreadable;
      int r = pr.field_walk(fields.value);
      if (r < 0) return DocMdpRefusal::Unreadable;
      if (r > 0) add(r);
    }
  }
  if (best == 1) return DocMdpRefusal::Certified;

  if (!all_loaded) return DocMdpRefusal::EmbeddedFilesUnreadable;
  if (pdf::pdf_objstm_verdict(survey, bytes) == pdf::ScanVerdict::Unknown) {
    return DocMdpRefusal::EmbeddedFilesUnreadable;
  }
  if (survey.attachment > 0) return DocMdpRefusal::EmbeddedFiles;
  if (survey.attachment < 0) return DocMdpRefusal::EmbeddedFilesUnreadable;
  auto scan = pdf::pdf_active_content_scan(q, bytes, reader, survey);
  if (scan.embedded == pdf::ScanVerdict::Found) return DocMdpRefusal::EmbeddedFiles;
  if (scan.embedded == pdf::ScanVerdict::Unknown) return DocMdpRefusal::EmbeddedFilesUnreadable;
  if (scan_encrypt_docmdp(bytes)) return DocMdpRefusal::Encrypted;
  return std::nullopt;
}

// 1 yes, 0 no, -1 undecided within the window. The value is read by hand, not as lexer tokens: a reference
// whose "R" is glued to the generation number ("12 0R") must count too, since a doubt here is a refusal.
int encrypt_value_check(std::string_view b, std::size_t pos, std::size_t end) {
  {
    pdf::Lexer gap(b.substr(0, end), pos);
    gap.skip_space();
    pos = gap.pos();
  }
  if (pos >= end) return -1;
  if (b[pos] == '<') {
    if (pos + 1 >= end) return -1;
    return b[pos + 1] == '<' ? 1 : 0;
  }
  auto digits = [&]() {
    std::size_t start = pos;
    while (pos < end && b[pos] >= '0' && b[pos] <= '9') ++pos;
    return pos - start;
  };
  if (b[pos] == '+') ++pos;
  if (pos >= end) return -1;
  if (digits() == 0) return pos >= end ? -1 : 0;
  if (pos >= end) return -1;
  if (!pdf::is_pdf_space(static_cast<unsigned char>(b[pos]))) return 0;
  while (pos < end && pdf::is_pdf_space(static_cast<unsigned char>(b[pos]))) ++pos;
  if (pos >= end) return -1;
  if (digits() == 0) return pos >= end ? -1 : 0;
  while (pos < end && pdf::is_pdf_space(static_cast<unsigned char>(b[pos]))) ++pos;
  if (pos >= end) return -1;
  return b[pos] == 'R' ? 1 : 0;
}

}  // namespace

// A byte scan rather than the lexer, on purpose: the name must be found inside strings and stream data too,
// and the scan must go on past bytes where the lexer stops (a stray ')' or '>'), so no file can hide its
// encryption entry behind a malformed token. Token ends follow the lexer's character classes.
bool scan_encrypt_docmdp(std::string_view b) {
  std::size_t i = 0;
  while ((i = b.find('/', i)) != std::string_view::npos) {
    const std::size_t start = i + 1;
    i = start;  // tokens hold no "/": the next search may start right here
    // Only a token starting with "E" or an escape can decode to "Encrypt".
    if (start >= b.size() || (b[start] != 'E' && b[start] != '#')) continue;
    const std::size_t limit = std::min(b.size(), start + 22);
    std::size_t end = start;
    while (end < limit && !pdf::is_pdf_space(static_cast<unsigned char>(b[end])) &&
           !pdf::is_pdf_delimiter(static_cast<unsigned char>(b[end])))
      ++end;
    const std::size_t len = end - start;
    if (len < 7 || len > 21) continue;
    if (pdf::pdf_name_unescape(b.substr(start, len)) != "Encrypt") continue;
    std::size_t window_end = std::min(b.size(), end + kEncryptWindow);
    int r = encrypt_value_check(b, end, window_end);
    if (r == 1) return true;
    if (r == -1 && window_end < b.size()) return true;
  }
  return false;
}

std::optional<DocMdpRefusal> read_docmdp(std::string_view bytes) {
  return read_docmdp(incremental::load_pdf(bytes), bytes);
}

std::optional<DocMdpRefusal> read_docmdp(const std::expected<std::shared_ptr<QPDF>, incremental::ParseFailure>& loaded,
                                         std::string_view bytes) {
  if (!loaded) {
    // The reader refuses a file with an open password instead of loading it
    // encrypted; that file is encrypted all the same.
    if (loaded.error().password) return DocMdpRefusal::Encrypted;
    // The reader also refuses files whose encryption it cannot set up; the
    // raw bytes then decide whether the file is encrypted.
    if (scan_encrypt_docmdp(bytes)) return DocMdpRefusal::Encrypted;
    return std::nullopt;
  }
  try {
    return read_parsed(**loaded, bytes);
  } catch (const std::exception&) {
    // Anything the reader throws while walking is an unreadable structure.
    return DocMdpRefusal::EmbeddedFilesUnreadable;
  }
}

}  // namespace dravik_qes_core::pades
