#include "verify/revision_state.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include "pdf/char_class.h"
#include "pdf/revision_index.h"
#include "verify/annotation_changes.h"
#include "verify/dss.h"
#include "verify/permissions.h"
#include "verify/revision_walk.h"

namespace dravik_qes_core::verify {

namespace {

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

bool is_signature_field(QPDFObjectHandle h) { return name_is(h, "/FT", "/Sig"); }

bool has_key(QPDFObjectHandle h, const char* key) { return h.isDictionary() && h.hasKey(key); }

// An information dictionary holds text and plain values only: nothing it holds can be shown as content.
bool is_info_dictionary(QPDFObjectHandle h) {
  if (!h.isDictionary()) return false;
  for (auto& [k, v] : h.getDictAsMap()) {
    if (v.isIndirect() || v.isArray() || v.isDictionary() || v.isStream()) return false;
  }
  return true;
}

// The items of an array as unparsed text, in order; nothing for anything else.
std::vector<std::string> items_of(QPDFObjectHandle a) {
  std::vector<std::string> out;
  if (!a.isArray()) return out;
  for (auto& item : a.getArrayAsVector()) out.push_back(item.unparse());
  return out;
}

// Whether the array `now` is `before` (absent: empty) with only references to `gained` objects added.
bool only_gains(QPDFObjectHandle before, QPDFObjectHandle now, const std::set<QPDFObjGen>& gained) {
  if (!now.isArray()) return false;
  std::vector<std::string> kept;
  for (auto& item : now.getArrayAsVector()) {
    if (item.isIndirect() && gained.contains(item.getObjGen())) continue;
    kept.push_back(item.unparse());
  }
  return kept == items_of(before);
}

class RevisionCompare {
 public:
  // With an index of the file, both revisions' readers, their cross-reference tables and the walks over them come
  // from the index, shared with the comparisons of the other revisions; the judgement is the same.
  RevisionCompare(std::string_view signed_rev, std::string_view later_rev, LaterAddition addition,
                  pdf::RevisionIndex* index = nullptr)
      : signed_(signed_rev), later_(later_rev), addition_(addition), index_(index) {}

  bool run() {
    if (!tail_after_eof_clean(later_)) return false;
    try {
      if (index_ != nullptr) {
        old_ = &index_->reader(signed_.size());
        new_ = &index_->reader(later_.size());
      } else {
        old_ = open(own_old_, signed_, "signed.pdf");
        new_ = open(own_new_, later_, "later.pdf");
      }
      if (!headers_listed()) return false;
      return changes_allowed();
    } catch (const std::exception&) {
      // Where the index read what fresh readers would not have read, a failure may be the index's alone.
      failed_ = index_ != nullptr;
      return false;
    }
  }

  // Whether the answer may differ from that of fresh readers walking both revisions: the reading failed (the index
  // answers for what its readers repaired or skipped).
  bool unsure() const { return failed_; }

 private:
  static QPDF* open(std::unique_ptr<QPDF>& slot, std::string_view bytes, const char* name) {
    slot = std::make_unique<QPDF>();
    slot->setSuppressWarnings(true);
    slot->processMemoryFile(name, bytes.data(), bytes.size());
    return slot.get();
  }

  using XRef = std::map<QPDFObjGen, QPDFXRefEntry>;
  // A revision's cross-reference table, as its reader read it.
  const XRef& xref_of(QPDF& q, std::uint64_t end, XRef& copy) {
    if (index_ != nullptr) return index_->xref(end);
    copy = q.getXRefTable();
    return copy;
  }

  void walk(std::uint64_t end, QPDFObjectHandle h, std::set<QPDFObjGen>& seen, std::size_t& budget,
            const Skips& skips) {
    if (index_ != nullptr) {
      reach_indexed(*index_, end, h, seen, budget, skips);
    } else {
      reach(h, seen, budget, skips);
    }
  }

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
      if (index_ != nullptr) {
        const auto& offsets = index_->listed_offsets(prefix.size());
        if (!offsets) return false;
        listed.insert(offsets->begin(), offsets->end());
        continue;
      }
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

  // The trailers agree key by key, but for the keys that describe the file's own cross-reference data; the catalog
  // (/Root) is compared by value below and the information dictionary (/Info) by its own rule. A key the later
  // trailer drops is no change to what a reader shows (writers keep only the keys they know): the objects it named
  // are still judged as shown by the signed revision.
  bool trailers_agree() {
    static const Keys kFileKeys{"/Size", "/Prev", "/XRefStm", "/ID",    "/Root",       "/Info",
                                "/Type", "/W",    "/Index",   "/Length", "/Filter", "/DecodeParms", "/DL"};
    QPDFObjectHandle before = old_->getTrailer();
    QPDFObjectHandle now = new_->getTrailer();
    for (const auto& k : now.getKeys()) {
      if (kFileKeys.contains(k)) continue;
      if (!before.hasKey(k) || before.getKey(k).unparse() != now.getKey(k).unparse()) return false;
    }
    return !before.hasKey("/Encrypt") || now.hasKey("/Encrypt");
  }

  bool changes_allowed() {
    QPDFObjectHandle root = new_->getTrailer().getKey("/Root");
    QPDFObjectHandle old_root = old_->getTrailer().getKey("/Root");
    if (!root.isDictionary() || !old_root.isDictionary()) return false;
    if (!trailers_agree()) return false;
    // The catalog by value, whatever its form (a direct dictionary, the same object, another object): only /DSS
    // and /Extensions, and the form when a signature or document timestamp is added.
    Keys catalog_allowed{"/DSS", "/Extensions"};
    if (addition_ != LaterAddition::Nothing) catalog_allowed.insert("/AcroForm");
    if (!subset(differing_keys(old_root, root), catalog_allowed)) return false;

    // An object the later file finds where the signed one found it is the same bytes: only objects whose
    // cross-reference entry moved are read and compared, so large unchanged streams are never copied.
    XRef old_copy;
    XRef new_copy;
    const XRef& old_xref = xref_of(*old_, signed_.size(), old_copy);
    const XRef& new_xref = xref_of(*new_, later_.size(), new_copy);
    // An object stream whose dictionary names another object may read otherwise in place once a later revision
    // redefines that object: its members are compared, not taken as the same bytes.
    auto stream_self_contained = [&](int number) {
      if (index_ != nullptr) return index_->stream_self_contained(signed_.size(), number);
      return pdf::object_stream_self_contained(old_->getObjectByObjGen(QPDFObjGen(number, 0)));
    };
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
               sb->second.getType() == 1 && sa->second.getOffset() == sb->second.getOffset() &&
               stream_self_contained(x.getObjStreamNumber());
      }
      return false;
    };
    // Cross-reference streams and object streams are judged like every other object: one that nothing reaches is
    // no change to what a reader shows, and one that the document reaches is content, whatever its /Type says.
    for (const auto& [og, entry] : new_xref) {
      if (entry.getType() == 0 || same_place(og)) continue;
      QPDFObjectHandle obj = new_->getObjectByObjGen(og);
      if (obj.isNull()) continue;
      QPDFObjectHandle before = old_->getObjectByObjGen(og);
      if (!before.isNull() && object_text(before) == object_text(obj)) continue;
      changed_.insert(og);
    }
    // An object the signed revision held that the later revision frees, no longer lists or writes as null reads as
    // null from then on, and the reader drops the keys that named it: it changed as much as one redefined.
    for (const auto& [og, entry] : old_xref) {
      if (entry.getType() == 0 || same_place(og) || !new_->getObjectByObjGen(og).isNull()) continue;
      if (!old_->getObjectByObjGen(og).isNull()) changed_.insert(og);
    }
    // Objects are one per number: a later row for a number replaces every earlier row for it, whatever the
    // generation, as some readers take it (others keep reading the earlier generation, so the two disagree).
    for (const auto& [og, entry] : new_xref) {
      if (same_place(og)) continue;
      for (auto it = old_xref.lower_bound(QPDFObjGen(og.getObj(), 0));
           it != old_xref.end() && it->first.getObj() == og.getObj(); ++it) {
        if (it->first.getGen() != og.getGen() && it->second.getType() != 0) changed_.insert(it->first);
      }
    }
    if (changed_.empty()) return true;
    if (root.isIndirect()) allowed_.insert(root.getObjGen());  // judged by value above

    if (addition_ == LaterAddition::Signature) {
      // Certified against every change: no later signature. A reading that cannot be completed counts as that.
      permissions_ = read_revision_permissions(*old_);
      if (permissions_.certification == 1) return false;
      // A certification that allows annotations lets them be added, edited and removed besides form filling.
      if (permissions_.certification == 3) annotations_ = page_annotations(*old_, *new_);
    }
    if (addition_ != LaterAddition::Nothing) {
      if (!new_signature_fields(root) || !form_allowed(root, old_root) || !pages_allowed()) return false;
      if (addition_ == LaterAddition::Signature) form_filling();
      if (annotations_ && !annotation_changes()) return false;
    }

    // What the document shows, outside the store, the new fields and the filled values and appearances: a changed
    // object there is a change to what the signature showed. First everything but the form's fields and the
    // pages' annotations: a new signature field is one reached only as a field and as a page's widget. Every
    // container takes at least two bytes of the file, so the budget bounds the walk by the file's size.
    const std::vector<QPDFObjectHandle> pages = new_->getAllPages();
    Skips outside;
    outside.keys = skips_.keys;
    for (const QPDFObjectHandle& page : pages) {
      if (page.isIndirect()) outside.keys[page.getObjGen()].insert("/Annots");
    }
    std::size_t budget = later_.size() / 2 + 1000;
    std::set<QPDFObjGen> from_rest;
    QPDFObjectHandle trailer = new_->getTrailer();
    for (const auto& k : root.getKeys()) {
      if (k != "/DSS" && k != "/AcroForm" && k != "/Metadata") walk(later_.size(), root.getKey(k), from_rest, budget, outside);
    }
    for (const auto& k : trailer.getKeys()) {
      if (k != "/Root" && k != "/Info") walk(later_.size(), trailer.getKey(k), from_rest, budget, outside);
    }
    if (std::any_of(new_fields_.begin(), new_fields_.end(), [&](const QPDFObjGen& og) { return from_rest.contains(og); })) {
      return false;
    }
    walk(later_.size(), root.getKey("/AcroForm"), from_rest, budget, skips_);
    for (QPDFObjectHandle page : pages) walk(later_.size(), page.getKey("/Annots"), from_rest, budget, skips_);
    // The information dictionary and the metadata stream may change where they are of that kind and nothing else
    // reaches them, in either revision.
    QPDFObjectHandle info = trailer.getKey("/Info");
    QPDFObjectHandle metadata = root.getKey("/Metadata");
    const bool info_alone = info.isIndirect() && !from_rest.contains(info.getObjGen()) && is_info_dictionary(info);
    const bool metadata_alone = metadata.isIndirect() && !from_rest.contains(metadata.getObjGen()) &&
                                name_is(metadata.isStream() ? metadata.getDict() : QPDFObjectHandle::newNull(),
                                        "/Type", "/Metadata");
    walk(later_.size(), metadata, from_rest, budget, skips_);
    walk(later_.size(), info, from_rest, budget, skips_);
    if (budget == 0) return false;

    // The same walk over the signed revision, from its catalog and every entry of its trailer: an object that
    // revision showed elsewhere is not the new signature's own, even where the later revision names it only
    // from the new widget (its appearance stream or its /AP dictionary reused under the same number).
    std::size_t old_budget = signed_.size() / 2 + 1000;
    std::set<QPDFObjGen> shown_before;
    QPDFObjectHandle old_trailer = old_->getTrailer();
    for (const auto& k : old_root.getKeys()) {
      if (k != "/DSS" && k != "/Metadata") walk(signed_.size(), old_root.getKey(k), shown_before, old_budget, skips_);
    }
    for (const auto& k : old_trailer.getKeys()) {
      if (k != "/Root" && k != "/Info") walk(signed_.size(), old_trailer.getKey(k), shown_before, old_budget, skips_);
    }
    if (info_alone && !shown_before.contains(info.getObjGen())) allowed_.insert(info.getObjGen());
    if (metadata_alone && !shown_before.contains(metadata.getObjGen())) allowed_.insert(metadata.getObjGen());
    walk(signed_.size(), old_root.getKey("/Metadata"), shown_before, old_budget, skips_);
    walk(signed_.size(), old_trailer.getKey("/Info"), shown_before, old_budget, skips_);
    if (old_budget == 0) return false;
    // A filled widget's appearance may be replaced only where the old one was the widget's own.
    if (std::any_of(replaced_appearances_.begin(), replaced_appearances_.end(),
                    [&](const QPDFObjGen& og) { return shown_before.contains(og); })) {
      return false;
    }
    return std::all_of(changed_.begin(), changed_.end(), [&](const QPDFObjGen& og) {
      return allowed_.contains(og) || (!from_rest.contains(og) && !shown_before.contains(og));
    });
  }

  // The fields of the added signature (or document timestamp): new signature fields whose value is a new signature
  // dictionary of that kind, each with new widget annotations that a page's /Annots lists: a field of the form's
  // /Fields (itself a widget, or with widget kids), or a widget that is its own field where the writer left /Fields
  // as it was (as some signers do). None is required here; a widget that is not among them fails the page check,
  // and a field reached any other way fails the walk.
  bool new_signature_fields(QPDFObjectHandle root) {
    QPDFObjectHandle form = root.getKey("/AcroForm");
    QPDFObjectHandle fields = form.isDictionary() ? form.getKey("/Fields") : QPDFObjectHandle::newNull();
    std::vector<std::pair<QPDFObjectHandle, bool>> candidates;  // the field, whether /Fields lists it
    std::set<QPDFObjGen> listed;
    if (fields.isArray()) {
      for (auto& f : fields.getArrayAsVector()) {
        candidates.emplace_back(f, true);
        if (f.isIndirect()) listed.insert(f.getObjGen());
      }
    }
    std::set<QPDFObjGen> annotated;
    std::set<QPDFObjGen> lists;  // an /Annots array many pages share is read once
    for (QPDFObjectHandle page : new_->getAllPages()) {
      QPDFObjectHandle annots = page.getKey("/Annots");
      if (!annots.isArray() || (annots.isIndirect() && !lists.insert(annots.getObjGen()).second)) continue;
      for (auto& a : annots.getArrayAsVector()) {
        if (!a.isIndirect() || !annotated.insert(a.getObjGen()).second) continue;
        if (!listed.contains(a.getObjGen())) candidates.emplace_back(a, false);
      }
    }
    auto is_new = [&](QPDFObjectHandle h) {
      return h.isIndirect() && changed_.contains(h.getObjGen()) && old_->getObjectByObjGen(h.getObjGen()).isNull();
    };
    auto listed_widget = [&](QPDFObjectHandle h) {
      return is_new(h) && name_is(h, "/Subtype", "/Widget") && annotated.contains(h.getObjGen());
    };
    for (auto& [field, in_fields] : candidates) {
      if (!is_new(field) || !is_signature_field(field)) continue;
      QPDFObjectHandle value = field.getKey("/V");
      if (!is_new(value)) continue;
      const bool kind = addition_ == LaterAddition::DocumentTimestamp ? is_timestamp_dict(value) : is_signature_dict(value);
      if (!kind) continue;
      std::vector<QPDFObjGen> own{field.getObjGen()};
      QPDFObjectHandle kids = field.getKey("/Kids");
      bool widgets = true;
      if (!in_fields) {
        widgets = listed_widget(field) && kids.isNull() && !has_key(field, "/Parent");
      } else if (kids.isArray()) {
        for (auto& kid : kids.getArrayAsVector()) {
          widgets = widgets && listed_widget(kid) && !has_key(kid, "/FT");
          if (kid.isIndirect()) own.push_back(kid.getObjGen());
        }
        widgets = widgets && !kids.getArrayAsVector().empty();
      } else {
        widgets = listed_widget(field);
      }
      if (widgets) new_fields_.insert(own.begin(), own.end());
    }
    skips_.objects.insert(new_fields_.begin(), new_fields_.end());
    return true;
  }

  // The form dictionary changes only in /Fields, which only gains the new fields, and /SigFlags.
  bool form_allowed(QPDFObjectHandle root, QPDFObjectHandle old_root) {
    QPDFObjectHandle form = root.getKey("/AcroForm");
    if (!form.isDictionary()) return true;
    QPDFObjectHandle old_form = old_root.getKey("/AcroForm");
    const Keys form_keys = old_form.isDictionary() ? differing_keys(old_form, form)
                                                   : Keys(form.getKeys().begin(), form.getKeys().end());
    if (!subset(form_keys, {"/Fields", "/SigFlags"})) return false;
    QPDFObjectHandle old_fields = old_form.isDictionary() ? old_form.getKey("/Fields") : QPDFObjectHandle::newNull();
    QPDFObjectHandle fields = form.getKey("/Fields");
    if (fields.isArray() && !only_gains(old_fields, fields, new_fields_)) return false;
    if (form.isIndirect()) allowed_.insert(form.getObjGen());
    if (fields.isIndirect()) allowed_.insert(fields.getObjGen());
    return true;
  }

  // Pages change in /Annots only, which only gains the new widgets, on one page at most. Where annotations are
  // allowed, any page's /Annots may also gain, lose or reorder plain annotations.
  bool pages_allowed() {
    int pages_changed = 0;
    std::map<QPDFObjGen, bool> lists;  // an /Annots array pages share, judged once: whether it gained a widget
    for (QPDFObjectHandle page : new_->getAllPages()) {
      if (!page.isIndirect()) continue;
      QPDFObjectHandle old_page = old_->getObjectByObjGen(page.getObjGen());
      QPDFObjectHandle annots = page.getKey("/Annots");
      const bool page_changed = changed_.contains(page.getObjGen());
      const bool annots_changed = annots.isIndirect() && changed_.contains(annots.getObjGen());
      if (!page_changed && !annots_changed) continue;
      if (old_page.isNull() || !subset(differing_keys(old_page, page), {"/Annots"})) return false;
      QPDFObjectHandle old_annots = old_page.getKey("/Annots");
      if (annotations_) {
        const auto judged = annots.isIndirect() ? lists.find(annots.getObjGen()) : lists.end();
        bool gained = false;
        if (judged != lists.end()) {
          gained = judged->second;
        } else {
          if (!annots_change_only_annotations(old_annots, annots, *annotations_, new_fields_)) return false;
          gained = annots.isArray() && !annots_change_only_annotations(old_annots, annots, *annotations_, {});
          if (annots.isIndirect()) lists.emplace(annots.getObjGen(), gained);
        }
        if (gained && ++pages_changed > 1) return false;
      } else {
        if (annots.isArray() && !only_gains(old_annots, annots, new_fields_)) return false;
        if (++pages_changed > 1) return false;
      }
      allowed_.insert(page.getObjGen());
      if (annots.isIndirect()) allowed_.insert(annots.getObjGen());
    }
    return true;
  }

  // Filled fields: a field that can be filled (not read-only, not a push button, not locked by a signature) whose
  // only change is its /V, and the widgets of such fields whose only change is their /AP; a field that is its own
  // widget may change both. A signature field may be filled only when it was empty, and only with the new
  // signature: that field is the signature's own, so its widget may also note its modification date (/M), as
  // signers that sign into a prepared field write it.
  void form_filling() {
    std::map<QPDFObjGen, bool> filled;  // field, whether it is a signature field
    for (const QPDFObjGen& og : changed_) {
      QPDFObjectHandle before = old_->getObjectByObjGen(og);
      QPDFObjectHandle obj = new_->getObjectByObjGen(og);
      if (before.isNull() || !obj.isDictionary() || !has_key(obj, "/FT") || !fillable(before) || !fillable(obj)) continue;
      const bool signature = is_signature_field(obj);
      if (signature) {
        QPDFObjectHandle value = obj.getKey("/V");
        if (before.hasKey("/V") || !value.isIndirect() || !is_signature_dict(value) ||
            !old_->getObjectByObjGen(value.getObjGen()).isNull()) {
          continue;
        }
      }
      const Keys keys = differing_keys(before, obj);
      Keys permitted{"/V"};
      if (name_is(obj, "/Subtype", "/Widget")) permitted.insert("/AP");
      if (signature && permitted.contains("/AP")) permitted.insert("/M");
      if (!keys.contains("/V") || !subset(keys, permitted)) continue;
      filled[og] = signature;
      allowed_.insert(og);
      skips_.keys[og].insert({"/V", "/AP"});
      if (keys.contains("/AP")) replaced_appearance(before);
    }
    for (const QPDFObjGen& og : changed_) {
      if (filled.contains(og)) continue;
      QPDFObjectHandle before = old_->getObjectByObjGen(og);
      QPDFObjectHandle obj = new_->getObjectByObjGen(og);
      if (before.isNull() || !name_is(obj, "/Subtype", "/Widget")) continue;
      QPDFObjectHandle parent = obj.getKey("/Parent");
      if (!parent.isIndirect()) continue;
      const auto field = filled.find(parent.getObjGen());
      if (field == filled.end()) continue;
      const Keys permitted = field->second ? Keys{"/AP", "/M"} : Keys{"/AP"};
      if (!subset(differing_keys(before, obj), permitted)) continue;
      allowed_.insert(og);
      skips_.keys[og].insert("/AP");
      replaced_appearance(before);
    }
  }

  // Under a certification that allows annotations: the changed objects that are plain annotations' own.
  bool annotation_changes() {
    const RevisionWalk by_this_road = [this](std::uint64_t end, QPDFObjectHandle h, std::set<QPDFObjGen>& seen,
                                             std::size_t& budget, const Skips& skips) {
      walk(end, h, seen, budget, skips);
    };
    const auto own = annotations_own_changes(*old_, signed_.size(), *new_, later_.size(), *annotations_, changed_,
                                             by_this_road);
    if (!own) return false;
    allowed_.insert(own->begin(), own->end());
    return true;
  }

  bool fillable(QPDFObjectHandle field) {
    constexpr long long kReadOnly = 1;
    constexpr long long kPushButton = 1LL << 16;
    const long long flags = field_flags(field);
    if ((flags & kReadOnly) != 0) return false;
    if (name_is(field, "/FT", "/Btn") && (flags & kPushButton) != 0) return false;
    return !permissions_.locked(field_full_name(field));
  }

  // The appearance dictionary a filled widget gave up, when it was an object of its own: it must have been the
  // widget's alone, or the change shows elsewhere too.
  void replaced_appearance(QPDFObjectHandle widget_before) {
    QPDFObjectHandle ap = widget_before.getKey("/AP");
    if (ap.isIndirect()) replaced_appearances_.insert(ap.getObjGen());
  }

  std::string_view signed_;
  std::string_view later_;
  LaterAddition addition_;
  pdf::RevisionIndex* index_;
  bool failed_ = false;
  std::unique_ptr<QPDF> own_old_;  // fresh readers, without an index
  std::unique_ptr<QPDF> own_new_;
  QPDF* old_ = nullptr;
  QPDF* new_ = nullptr;
  std::set<QPDFObjGen> changed_;   // objects the later revisions define anew, redefine or free
  std::set<QPDFObjGen> allowed_;   // changed objects whose change was judged allowed by its keys
  std::set<QPDFObjGen> new_fields_;
  std::set<QPDFObjGen> replaced_appearances_;
  RevisionPermissions permissions_;
  std::optional<PageAnnotations> annotations_;  // under a certification that allows annotations
  Skips skips_;
};

}  // namespace

bool only_allowed_changes_walked(std::string_view file, std::uint64_t signed_end, std::uint64_t later_end,
                                 LaterAddition addition) {
  if (signed_end > later_end || later_end > file.size()) return false;
  RevisionCompare compare(file.substr(0, signed_end), file.substr(0, later_end), addition);
  return compare.run();
}

std::optional<bool> only_allowed_changes_indexed(pdf::RevisionIndex& index, std::uint64_t signed_end,
                                                 std::uint64_t later_end, LaterAddition addition) {
  const std::string_view file = index.file();
  if (signed_end > later_end || later_end > file.size()) return false;
  RevisionCompare compare(file.substr(0, signed_end), file.substr(0, later_end), addition, &index);
  const bool allowed = compare.run();
  if (compare.unsure() || index.unsure()) return std::nullopt;
  return allowed;
}

bool only_allowed_changes(pdf::RevisionIndex& index, std::uint64_t signed_end, std::uint64_t later_end,
                          LaterAddition addition) {
  if (auto allowed = only_allowed_changes_indexed(index, signed_end, later_end, addition)) return *allowed;
  return only_allowed_changes_walked(index.file(), signed_end, later_end, addition);
}

bool only_allowed_changes(std::string_view file, std::uint64_t signed_end, std::uint64_t later_end,
                          LaterAddition addition) {
  pdf::RevisionIndex index(file);
  return only_allowed_changes(index, signed_end, later_end, addition);
}

void assign_revision_states(std::vector<PdfSignatureEntry>& entries, std::string_view file) {
  const std::uint64_t L = file.size();
  std::uint64_t M = 0;
  for (const auto& e : entries) M = std::max(M, e.byte_range[2] + e.byte_range[3]);
  std::optional<bool> dss_decodes;  // read once, only when needed
  pdf::RevisionIndex index(file);   // reads nothing until a comparison asks
  // The revision a signature is compared with: that of the nearest signature that reaches further, else the end
  // of the file. Each revision's reader is kept only while a comparison still needs it.
  auto end_of = [](const PdfSignatureEntry& e) { return e.byte_range[2] + e.byte_range[3]; };
  std::map<std::uint64_t, int> uses;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint64_t E = end_of(entries[i]);
    entries[i].cover.reset();
    if (E == L) continue;
    for (std::size_t o = 0; o < entries.size(); ++o) {
      const std::uint64_t other = end_of(entries[o]);
      if (other > E && (!entries[i].cover || other < end_of(entries[*entries[i].cover]))) entries[i].cover = o;
    }
    ++uses[E];
    ++uses[entries[i].cover ? end_of(entries[*entries[i].cover]) : L];
  }
  auto compared = [&](std::uint64_t a, std::uint64_t b) {
    for (std::uint64_t end : {a, b}) {
      if (--uses[end] == 0) index.release(end);
    }
  };
  for (PdfSignatureEntry& e : entries) {
    const std::uint64_t E = end_of(e);
    if (E == L) {
      e.own_revision_state = RevisionState::AtEnd;
      continue;
    }
    if (e.cover) {
      // The nearest signature that reaches further decides how this one is covered: a co-signer adds its fields
      // and may fill the form, a document timestamp only its field.
      const PdfSignatureEntry& next = entries[*e.cover];
      const std::uint64_t next_end = end_of(next);
      const bool covered = only_allowed_changes(
          index, E, next_end, next.is_document_timestamp ? LaterAddition::DocumentTimestamp : LaterAddition::Signature);
      compared(E, next_end);
      e.own_revision_state = covered ? RevisionState::Covered : RevisionState::Changed;
      continue;
    }
    if (L - E < 4 || file.substr(E).find("/DSS") == std::string_view::npos) {
      e.own_revision_state = RevisionState::Changed;
      continue;
    }
    if (!dss_decodes) dss_decodes = dss_has_decodable_item(dss_read(file));
    e.own_revision_state = *dss_decodes && only_allowed_changes(index, E, L, LaterAddition::Nothing)
                               ? RevisionState::ValidationData
                               : RevisionState::Changed;
  }
  settle_revision_states(entries, std::vector<bool>(entries.size(), true));
}

void settle_revision_states(std::vector<PdfSignatureEntry>& entries, const std::vector<bool>& binds) {
  // From the signature that reaches furthest back: each one's answer is known before those it covers ask.
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto end_of = [&](std::size_t i) { return entries[i].byte_range[2] + entries[i].byte_range[3]; };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return end_of(a) > end_of(b); });
  std::vector<bool> changed_after(entries.size(), false);
  for (std::size_t i : order) {
    PdfSignatureEntry& e = entries[i];
    bool changed = e.own_revision_state == RevisionState::Changed;
    if (e.cover) {
      const std::size_t c = *e.cover;
      changed = changed || c >= binds.size() || !binds[c] || changed_after[c];
    }
    changed_after[i] = changed;
    e.revision_state = changed ? RevisionState::Changed : e.own_revision_state;
  }
}

}  // namespace dravik_qes_core::verify
