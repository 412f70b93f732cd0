#include "verify/revision_state.h"

#include <algorithm>
#include <map>
#include <set>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include "pades/docmdp.h"
#include "pdf/char_class.h"
#include "verify/dss.h"

namespace dravik_qes_core::verify {

namespace {

using Keys = std::set<std::string>;

constexpr int kMaxLaterRevisions = 64;

bool is_space(char c) { return pdf::is_pdf_space(static_cast<std::uint8_t>(c)); }

// Anything but white space after the last end marker is a change no reader sees as a revision.
bool tail_after_eof_clean(std::string_view rev) {
  const std::size_t eof = rev.rfind("%%EOF");
  if (eof == std::string_view::npos) return false;
  return std::all_of(rev.begin() + static_cast<std::ptrdiff_t>(eof + 5), rev.end(), is_space);
}

// Offsets of "N G obj" headers in [from, end) of `rev`.
std::vector<std::uint64_t> object_headers_after(std::string_view rev, std::uint64_t from) {
  std::vector<std::uint64_t> out;
  std::size_t pos = from;
  while ((pos = rev.find("obj", pos)) != std::string_view::npos) {
    const std::size_t key = pos;
    pos += 3;
    if (key >= 3 && rev.substr(key - 3, 3) == "end") continue;
    if (pos < rev.size() && pdf::is_pdf_regular(static_cast<std::uint8_t>(rev[pos]))) continue;
    // Back over optional space, the generation, space, the object number.
    std::size_t i = key;
    while (i > from && is_space(rev[i - 1])) --i;
    const std::size_t gen_end = i;
    while (i > from && std::isdigit(static_cast<unsigned char>(rev[i - 1]))) --i;
    if (i == gen_end) continue;
    const std::size_t gen_start = i;
    while (i > from && is_space(rev[i - 1])) --i;
    if (i == gen_start) continue;
    const std::size_t num_end = i;
    while (i > from && std::isdigit(static_cast<unsigned char>(rev[i - 1]))) --i;
    if (i == num_end) continue;
    if (i > 0 && pdf::is_pdf_regular(static_cast<std::uint8_t>(rev[i - 1])) && i > from) continue;
    out.push_back(i);
  }
  return out;
}

std::string object_text(QPDFObjectHandle h) {
  if (h.isStream()) {
    std::string text = h.getDict().unparse();
    try {
      auto raw = h.getRawStreamData();
      text += "\nstream\n";
      text.append(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
    } catch (const std::exception&) {
      text += "\nunreadable";
    }
    return text;
  }
  return h.unparse();
}

// Keys whose values differ between two dictionaries (present on one side only counts).
Keys differing_keys(QPDFObjectHandle a, QPDFObjectHandle b) {
  Keys out;
  if (!a.isDictionary() || !b.isDictionary()) return {"*"};
  for (const auto& k : a.getKeys()) {
    if (!b.hasKey(k) || a.getKey(k).unparse() != b.getKey(k).unparse()) out.insert(k);
  }
  for (const auto& k : b.getKeys()) {
    if (!a.hasKey(k)) out.insert(k);
  }
  return out;
}

bool subset(const Keys& keys, const Keys& allowed) {
  return std::all_of(keys.begin(), keys.end(), [&](const std::string& k) { return allowed.contains(k); });
}

// Indirect objects reachable from `start`, not entering `skip_key` of `skip_dict`.
void reach(QPDFObjectHandle h, std::set<QPDFObjGen>& seen, std::size_t& budget) {
  std::vector<QPDFObjectHandle> stack{h};
  while (!stack.empty() && budget > 0) {
    --budget;
    QPDFObjectHandle cur = stack.back();
    stack.pop_back();
    if (cur.isIndirect()) {
      if (!seen.insert(cur.getObjGen()).second) continue;
    }
    if (cur.isArray()) {
      for (auto& item : cur.getArrayAsVector()) stack.push_back(item);
    } else if (cur.isDictionary() || cur.isStream()) {
      QPDFObjectHandle dict = cur.isStream() ? cur.getDict() : cur;
      for (const auto& k : dict.getKeys()) stack.push_back(dict.getKey(k));
    }
  }
}

bool is_structural(QPDFObjectHandle h) {
  if (!h.isStream()) return false;
  QPDFObjectHandle type = h.getDict().getKey("/Type");
  return type.isName() && (type.getName() == "/XRef" || type.getName() == "/ObjStm");
}

bool is_timestamp_dict(QPDFObjectHandle h) {
  if (!h.isDictionary()) return false;
  QPDFObjectHandle type = h.getKey("/Type");
  QPDFObjectHandle sub = h.getKey("/SubFilter");
  return (type.isName() && type.getName() == "/DocTimeStamp") ||
         (sub.isName() && sub.getName() == "/ETSI.RFC3161");
}

class RevisionCompare {
 public:
  RevisionCompare(std::string_view signed_rev, std::string_view later_rev, bool allow_ts)
      : signed_(signed_rev), later_(later_rev), allow_ts_(allow_ts) {}

  bool run() {
    if (!tail_after_eof_clean(later_)) return false;
    try {
      old_.setSuppressWarnings(true);
      old_.processMemoryFile("signed.pdf", signed_.data(), signed_.size());
      new_.setSuppressWarnings(true);
      new_.processMemoryFile("later.pdf", later_.data(), later_.size());
      if (!headers_listed()) return false;
      return changes_allowed();
    } catch (const std::exception&) {
      return false;
    }
  }

 private:
  // Every object header after the signed revision must be listed by some cross-reference section: each
  // revision's own table is read from the file as it ended there, without reconstruction.
  bool headers_listed() {
    std::set<std::uint64_t> listed;
    int revisions = 0;
    for (std::size_t eof = later_.find("%%EOF", signed_.size()); eof != std::string_view::npos;
         eof = later_.find("%%EOF", eof + 5)) {
      // Each costs a read of the file so far: a file of endless end markers is not worth reading.
      if (++revisions > kMaxLaterRevisions) return false;
      const std::string_view prefix = later_.substr(0, eof + 5);
      QPDF q;
      q.setSuppressWarnings(true);
      q.setAttemptRecovery(false);
      q.processMemoryFile("revision.pdf", prefix.data(), prefix.size());
      for (const auto& [og, entry] : q.getXRefTable()) {
        if (entry.getType() == 1) listed.insert(static_cast<std::uint64_t>(entry.getOffset()));
      }
    }
    for (std::uint64_t off : object_headers_after(later_, signed_.size())) {
      if (!listed.contains(off)) return false;
    }
    return true;
  }

  bool changes_allowed() {
    QPDFObjectHandle root = new_.getTrailer().getKey("/Root");
    QPDFObjectHandle old_root = old_.getTrailer().getKey("/Root");
    if (!root.isDictionary() || !old_root.isDictionary()) return false;

    // An object the later file finds where the signed one found it is the same bytes: only objects whose
    // cross-reference entry moved are read and compared, so large unchanged streams are never copied.
    const auto old_xref = old_.getXRefTable();
    const auto new_xref = new_.getXRefTable();
    auto same_place = [&](const QPDFObjGen& og) {
      const auto a = old_xref.find(og);
      const auto b = new_xref.find(og);
      if (a == old_xref.end() || b == new_xref.end()) return false;
      const QPDFXRefEntry& x = a->second;
      const QPDFXRefEntry& y = b->second;
      if (x.getType() != y.getType()) return false;
      if (x.getType() == 1) return x.getOffset() == y.getOffset();
      if (x.getType() == 2) {
        if (x.getObjStreamNumber() != y.getObjStreamNumber() || x.getObjStreamIndex() != y.getObjStreamIndex()) {
          return false;
        }
        const auto sa = old_xref.find(QPDFObjGen(x.getObjStreamNumber(), 0));
        const auto sb = new_xref.find(QPDFObjGen(y.getObjStreamNumber(), 0));
        return sa != old_xref.end() && sb != new_xref.end() && sa->second.getType() == 1 &&
               sb->second.getType() == 1 && sa->second.getOffset() == sb->second.getOffset();
      }
      return false;
    };
    std::set<QPDFObjGen> changed;
    for (const auto& [og, entry] : new_xref) {
      if (entry.getType() == 0 || same_place(og)) continue;
      QPDFObjectHandle obj = new_.getObjectByObjGen(og);
      if (obj.isNull() || is_structural(obj)) continue;
      QPDFObjectHandle before = old_.getObjectByObjGen(og);
      if (!before.isNull() && object_text(before) == object_text(obj)) continue;
      changed.insert(og);
    }
    if (changed.empty()) return true;

    std::set<QPDFObjGen> allowed;
    // The catalog: only /DSS and /Extensions (and the form, for a document timestamp) may change.
    Keys catalog_allowed{"/DSS", "/Extensions"};
    if (allow_ts_) catalog_allowed.insert("/AcroForm");
    if (root.isIndirect() && changed.contains(root.getObjGen())) {
      if (!subset(differing_keys(old_root, root), catalog_allowed)) return false;
      allowed.insert(root.getObjGen());
    }
    QPDFObjectHandle info = new_.getTrailer().getKey("/Info");
    if (info.isIndirect()) allowed.insert(info.getObjGen());
    QPDFObjectHandle metadata = root.getKey("/Metadata");
    if (metadata.isIndirect()) allowed.insert(metadata.getObjGen());

    // What only the store references.
    std::size_t budget = 4u * new_.getObjectCount() + 1000;
    std::set<QPDFObjGen> from_dss;
    if (root.hasKey("/DSS")) reach(root.getKey("/DSS"), from_dss, budget);
    std::set<QPDFObjGen> from_rest;
    for (const auto& k : root.getKeys()) {
      if (k != "/DSS") reach(root.getKey(k), from_rest, budget);
    }
    reach(new_.getTrailer().getKey("/Info"), from_rest, budget);
    if (budget == 0) return false;
    for (const QPDFObjGen& og : from_dss) {
      if (!from_rest.contains(og)) allowed.insert(og);
    }

    if (allow_ts_ && !allow_timestamp_field(root, old_root, changed, allowed)) return false;
    return std::all_of(changed.begin(), changed.end(), [&](const QPDFObjGen& og) { return allowed.contains(og); });
  }

  // The document timestamp's own field: its dictionary and widget, the form in /Fields and /SigFlags, one
  // page's /Annots.
  bool allow_timestamp_field(QPDFObjectHandle root, QPDFObjectHandle old_root, const std::set<QPDFObjGen>& changed,
                             std::set<QPDFObjGen>& allowed) {
    std::set<QPDFObjGen> new_fields;
    for (const QPDFObjGen& og : changed) {
      QPDFObjectHandle obj = new_.getObjectByObjGen(og);
      if (!old_.getObjectByObjGen(og).isNull()) continue;
      if (is_timestamp_dict(obj)) {
        allowed.insert(og);
      } else if (obj.isDictionary() && obj.getKey("/FT").isName() && obj.getKey("/FT").getName() == "/Sig" &&
                 is_timestamp_dict(obj.getKey("/V"))) {
        allowed.insert(og);
        new_fields.insert(og);
      }
    }
    QPDFObjectHandle form = root.getKey("/AcroForm");
    if (form.isDictionary()) {
      QPDFObjectHandle old_form = old_root.getKey("/AcroForm");
      const Keys form_keys = old_form.isDictionary() ? differing_keys(old_form, form) : Keys(form.getKeys().begin(),
                                                                                               form.getKeys().end());
      if (!subset(form_keys, {"/Fields", "/SigFlags"})) return false;
      if (form.isIndirect()) allowed.insert(form.getObjGen());
      QPDFObjectHandle fields = form.getKey("/Fields");
      if (fields.isIndirect()) allowed.insert(fields.getObjGen());
    }
    int pages_changed = 0;
    for (QPDFObjectHandle page : new_.getAllPages()) {
      if (!page.isIndirect() || !changed.contains(page.getObjGen())) continue;
      QPDFObjectHandle old_page = old_.getObjectByObjGen(page.getObjGen());
      if (old_page.isNull() || !subset(differing_keys(old_page, page), {"/Annots"})) return false;
      if (++pages_changed > 1) return false;
      allowed.insert(page.getObjGen());
      QPDFObjectHandle annots = page.getKey("/Annots");
      if (annots.isIndirect()) allowed.insert(annots.getObjGen());
    }
    return true;
  }

  std::string_view signed_;
  std::string_view later_;
  bool allow_ts_;
  QPDF old_;
  QPDF new_;
};

}  // namespace

bool only_validation_changes(std::string_view file, std::uint64_t signed_end, std::uint64_t later_end,
                             bool allow_timestamp_field) {
  if (signed_end > later_end || later_end > file.size()) return false;
  RevisionCompare compare(file.substr(0, signed_end), file.substr(0, later_end), allow_timestamp_field);
  return compare.run();
}

void assign_revision_states(std::vector<PdfSignatureEntry>& entries, std::string_view file) {
  const std::uint64_t L = file.size();
  std::uint64_t M = 0;
  for (const auto& e : entries) M = std::max(M, e.byte_range[2] + e.byte_range[3]);
  std::optional<bool> dss_decodes;  // read once, only when needed
  for (auto& e : entries) {
    const std::uint64_t E = e.byte_range[2] + e.byte_range[3];
    if (E == L) {
      e.revision_state = RevisionState::AtEnd;
      continue;
    }
    if (E < M) {
      // The nearest signature that reaches further decides how this one is covered.
      const PdfSignatureEntry* next = nullptr;
      for (const auto& o : entries) {
        const std::uint64_t oe = o.byte_range[2] + o.byte_range[3];
        if (oe > E && (!next || oe < next->byte_range[2] + next->byte_range[3])) next = &o;
      }
      const std::uint64_t next_end = next->byte_range[2] + next->byte_range[3];
      bool covered;
      if (next->is_document_timestamp) {
        covered = only_validation_changes(file, E, next_end, true);
      } else {
        // Co-signers add their fields; a certification that allows no change forbids even that.
        covered = pades::read_docmdp(file.substr(0, E)) != pades::DocMdpRefusal::Certified;
      }
      e.revision_state = covered ? RevisionState::Covered : RevisionState::Changed;
      continue;
    }
    if (L - E < 4 || file.substr(E).find("/DSS") == std::string_view::npos) {
      e.revision_state = RevisionState::Changed;
      continue;
    }
    if (!dss_decodes) dss_decodes = dss_has_decodable_item(dss_read(file));
    e.revision_state = *dss_decodes && only_validation_changes(file, E, L, false) ? RevisionState::ValidationData
                                                                                  : RevisionState::Changed;
  }
}

}  // namespace dravik_qes_core::verify
