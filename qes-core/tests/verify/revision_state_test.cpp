// What follows each signature of a PDF: nothing, a covering signature, validation data only, or other changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "verify/pdf_signatures.h"
#include "verify/signed_pdf_builder.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
using RS = v::RevisionState;

// The level is fixed at 1 here, and the other levels are made by replacing the text "/P 1", which
// occurs only once in this string, so an edit must keep that spelling. The leading space lets it
// be spliced in among other dictionary entries.
const std::string kCertify =
    " /Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams << /Type /TransformParams /P 1 /V /1.2 >> >>]";

// A signature that certifies at `level` (1 no changes, 2 form filling and signing, 3 also annotations), or an
// approval signature (0).
bool certify_at(t::SignedPdf& p, int level) {
  // Level 0 leaves out both the transform and the catalog's /Perms, so the file carries no
  // certification.
  if (level == 0) return p.sign();
  std::string params = kCertify;
  // The four characters "/P 1" become, for level 3, "/P 3". If the text were not found, replace
  // would throw std::out_of_range at npos.
  params.replace(params.find("/P 1"), 4, "/P " + std::to_string(level));
  // /Perms has to name the certifying signature's own dictionary, which takes the next free object
  // number (5 in a fresh file). The number is therefore read before sign() uses it up; read
  // afterwards, it would name a different object.
  const std::string perms = " /Perms << /DocMDP " + std::to_string(p.next_object()) + " 0 R >>";
  return p.sign(false, params, perms);
}

// The one page listing `annots` in its /Annots, `extra` among its entries.
std::string page_listing(const std::string& annots, const std::string& extra = "") {
  // The parent, page size and content match the page as signed, so a revision that writes this as
  // object 3 differs only in its annotation list and in `extra`. `extra` needs a leading space,
  // since it follows the content reference directly.
  return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R" + extra + " /Annots [" + annots +
         "] >>";
}

// The widget of the next signature's field, as a reference.
std::string next_widget(const t::SignedPdf& p) { return std::to_string(p.next_object() + 1) + " 0 R"; }

// Annotations as readers' comment tools write them: a sticky note with its pop-up, a highlight and a FreeText with
// appearances of their own.
const std::string kStickyNote =
    "<< /Type /Annot /Subtype /Text /Rect [100 700 120 720] /Contents (Bir not) /T (Okuyucu) /Name /Comment /F 4 "
    "/P 3 0 R /Popup 41 0 R /M (D:20260101120000Z) >>";
// The note and its pop-up name each other by number: the note's /Popup is 41 and this /Parent is
// 40. Tests have to store them under exactly those numbers or the pair comes apart.
const std::string kPopup = "<< /Type /Annot /Subtype /Popup /Rect [120 620 300 720] /Parent 40 0 R /Open false >>";
// Its appearance is expected in object 43, which the test that uses the highlight has to supply
// beside it.
const std::string kHighlight =
    "<< /Type /Annot /Subtype /Highlight /Rect [72 715 200 745] /QuadPoints [72 745 200 745 72 715 200 715] "
    "/C [1 1 0] /F 4 /P 3 0 R /AP << /N 43 0 R >> >>";
// By default the appearance is object 45, which the caller writes too. Passing another reference,
// such as "4 0 R" for the page's content, makes the annotation claim an object that the page
// already uses.
std::string free_text(const std::string& text, const std::string& appearance_ref = "45 0 R") {
  return "<< /Type /Annot /Subtype /FreeText /Rect [300 500 500 540] /Contents (" + text +
         ") /DA (/Helv 12 Tf 0 g) /F 4 /P 3 0 R /AP << /N " + appearance_ref + " >> >>";
}
// A form XObject whose /BBox is given in page coordinates, equal to the annotation's /Rect where
// the two are paired, so that the appearance is drawn where its paint operators say.
std::string appearance(const std::string& paint, const std::string& bbox) {
  return t::stream_object(" /Type /XObject /Subtype /Form /BBox [" + bbox + "]", paint);
}

// The file reads without a fault to qpdf, as a reader's own check would have it.
bool qpdf_reads_cleanly(const t::SignedPdf& p) {
  // A failure is reported twice on purpose of use: the expectation prints what qpdf wrote, and the
  // false result makes the case's build fail. qpdf also exits nonzero for mere warnings, so a file
  // it has to repair does not pass. The program must be on the path.
  const auto file = t::put_file(p.path("."), "checked.pdf", p.bytes());
  const auto run = t::run_with_deadline({"qpdf", "--check", file.string()});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  return run.exit_code == 0;
}

// Gives one state per signature in the order of the scan, so an expected list fixes the number of
// signatures as well as their states. Each file is also read through the plain listing, which has
// to agree with the full scan.
std::vector<RS> states_of(const std::string& file) {
  const auto scan = v::pdf_collect_signatures(file);
  EXPECT_EQ(scan.error, v::SignatureScanError::None);
  // The listing without the revisions' comparison names the same signatures in the same order.
  const auto listed = v::pdf_list_signatures(file);
  EXPECT_EQ(listed.error, scan.error);
  EXPECT_EQ(listed.entries.size(), scan.entries.size());
  // The loop stops at the shorter list: a difference in size is already reported above, and the
  // test goes on after it, so indexing by one list's size could run past the other's end.
  for (std::size_t i = 0; i < std::min(listed.entries.size(), scan.entries.size()); ++i) {
    // A byte range is four numbers, two pairs of offset and length. Comparing them identifies a
    // signature by the bytes it covers.
    EXPECT_TRUE(std::equal(listed.entries[i].byte_range, listed.entries[i].byte_range + 4, scan.entries[i].byte_range));
    EXPECT_EQ(listed.entries[i].is_document_timestamp, scan.entries[i].is_document_timestamp);
  }
  std::vector<RS> out;
  for (const auto& e : scan.entries) out.push_back(e.revision_state);
  return out;
}

// Each case builds its own file and gives the state expected for each signature. The table is not
// const, because the comment cases below are multiplied by certification level and added to it.
TEST(RevisionState, WhatFollowsEachSignature) {
  struct Case {
    std::string what;
    std::function<bool(t::SignedPdf&)> build;
    std::vector<RS> states;
  };
  // Object 4 is the page's content stream, so this revision changes what the page shows. The
  // parameter is unused.
  const auto content = [](t::SignedPdf&) { return std::map<int, std::string>{{4, t::stream_object("", "BT (Degisti) Tj ET")}}; };
  // `more` holds further objects for the same revision as the store, and `unlisted` is raw text
  // that is to stand in that revision without a cross-reference entry. Both let a case hide a
  // change beside real validation data.
  const auto dss = [](t::SignedPdf& p, std::map<int, std::string> more = {}, const std::string& unlisted = "") {
    p.add_dss({t::read_file(p.path("s.der"))}, {t::read_file(p.path("resp.der"))}, std::move(more), unlisted);
  };
  std::vector<Case> cases = {
      {"nothing appended", [](t::SignedPdf& p) { return p.sign(); }, {RS::AtEnd}},
      {"then a document timestamp", [](t::SignedPdf& p) { return p.sign() && p.sign(true); }, {RS::Covered, RS::AtEnd}},
      {"co-signed after a timestamp",
       [](t::SignedPdf& p) { return p.sign() && p.sign(true) && p.sign(); },
       {RS::Covered, RS::Covered, RS::AtEnd}},
      {"appended bytes",
       [](t::SignedPdf& p) {
         // These bytes form no revision, yet they lie past the end of the signature's byte range,
         // and that alone makes the state Changed.
         if (!p.sign()) return false;
         p.mutable_bytes() += "eklenen baytlar\n";
         return true;
       },
       {RS::Changed}},
      {"a revision of other objects",
       [&](t::SignedPdf& p) {
         if (!p.sign()) return false;
         p.append_revision(content(p));
         return true;
       },
       {RS::Changed}},
      {"a validation-data revision",
       [&](t::SignedPdf& p) {
         if (!p.sign()) return false;
         dss(p);
         return true;
       },
       {RS::ValidationData}},
      {"validation data, then a document timestamp",
       [&](t::SignedPdf& p) {
         // With a timestamp behind it, the first signature is Covered rather than ValidationData:
         // the later signature decides the state once the changes in between are allowed.
         if (!p.sign()) return false;
         dss(p);
         return p.sign(true);
       },
       {RS::Covered, RS::AtEnd}},
      {"the same revision also changing page content",
       [&](t::SignedPdf& p) {
         // The store is the same as in the case that gives ValidationData; only object 4 is added.
         // One change outside the store is enough to lose that state.
         if (!p.sign()) return false;
         dss(p, content(p));
         return true;
       },
       {RS::Changed}},
      {"validation data with an object no cross-reference lists",
       [&](t::SignedPdf& p) {
         // The extra object is a file attachment annotation that a reader following the
         // cross-reference table would not reach. The state must still be Changed, so the
         // revision's bytes have to be accounted for, not just its listed objects.
         if (!p.sign()) return false;
         dss(p, {}, "40 0 obj\n<< /Type /Annot /Subtype /FileAttachment >>\nendobj\n");
         return true;
       },
       {RS::Changed}},
      {"validation data followed by bytes after the end marker",
       [&](t::SignedPdf& p) {
         // The added text looks like an object but comes after the revision's end marker, so it
         // belongs to no revision. A store that would pass by itself does not excuse it.
         if (!p.sign()) return false;
         dss(p);
         p.mutable_bytes() += "1 0 obj << >> endobj\n";
         return true;
       },
       {RS::Changed}},
      {"a store of undecodable items",
       [](t::SignedPdf& p) {
         // The store has the usual structure, but its items are plain words instead of a DER
         // certificate and response. Being filed in the store does not make bytes validation data.
         if (!p.sign()) return false;
         p.add_dss({"sertifika degil"}, {"ocsp degil"});
         return true;
       },
       {RS::Changed}},
      {"a document timestamp after a content change",
       [&](t::SignedPdf& p) {
         // The timestamp covers the changed content too, but it cannot clear the earlier
         // signature: that one stays Changed, while the timestamp itself is AtEnd.
         if (!p.sign()) return false;
         p.append_revision(content(p));
         return p.sign(true);
       },
       {RS::Changed, RS::AtEnd}},
      {"a signature after a certification that allows no change",
       [](t::SignedPdf& p) {
         const std::string perms = " /Perms << /DocMDP " + std::to_string(p.next_object()) + " 0 R >>";
         return p.sign(false, kCertify, perms) && p.sign();
       },
       {RS::Changed, RS::AtEnd}},
      {"a signature after a certification that allows form filling",
       [](t::SignedPdf& p) {
         // Only the permission level differs from the case before: /P 2 admits a further
         // signature, so the first state goes from Changed to Covered.
         std::string p2 = kCertify;
         p2.replace(p2.find("/P 1"), 4, "/P 2");
         const std::string perms = " /Perms << /DocMDP " + std::to_string(p.next_object()) + " 0 R >>";
         return p.sign(false, p2, perms) && p.sign();
       },
       {RS::Covered, RS::AtEnd}},
  };
  // Comments added, edited and removed between a signature and a co-signature: only a certification that allows
  // annotations lets them pass; one that allows form filling, or an approval signature, does not.
  struct Comment {
    // `build` takes the certification level as a second argument, so one sequence of edits can be
    // run under several levels with different expected states.
    const char* what;
    std::function<bool(t::SignedPdf&, int)> build;
  };
  const std::vector<Comment> comments = {
      {"a sticky note with its pop-up added",
       [](t::SignedPdf& p, int level) {
         // The certifying signature comes first in a fresh file, so its widget is object 6, and
         // the page written next must go on listing it. page_annots then makes the co-signature's
         // version of the page keep the note and pop-up instead of dropping them.
         if (!certify_at(p, level)) return false;
         p.append_revision({{3, page_listing("6 0 R 40 0 R 41 0 R")}, {40, kStickyNote}, {41, kPopup}});
         p.page_annots = {40, 41};
         return p.sign();
       }},
      {"a highlight added with the co-signature",
       [](t::SignedPdf& p, int level) {
         // Here the annotation and its appearance arrive in the co-signature's own revision
         // through next_objects, with no revision in between.
         if (!certify_at(p, level)) return false;
         p.page_annots = {42};
         p.next_objects[42] = kHighlight;
         p.next_objects[43] = appearance("1 1 0 rg 72 715 128 30 re f", "72 715 200 745");
         return p.sign();
       }},
      {"a FreeText added, then edited",
       [](t::SignedPdf& p, int level) {
         // The first revision lists the comment on the page; the second redefines only 44 and 45.
         // An edit therefore has to be recognised from the annotation objects themselves, with the
         // page object untouched.
         if (!certify_at(p, level)) return false;
         p.append_revision({{3, page_listing("6 0 R 44 0 R")},
                            {44, free_text("Ilk metin")},
                            {45, appearance("BT /Helv 12 Tf 305 520 Td (Ilk metin) Tj ET", "300 500 500 540")}});
         p.append_revision({{44, free_text("Duzeltilmis metin")},
                            {45, appearance("BT /Helv 12 Tf 305 520 Td (Duzeltilmis metin) Tj ET", "300 500 500 540")}});
         p.page_annots = {44};
         return p.sign();
       }},
      {"a sticky note of the signed page removed",
       [](t::SignedPdf& p, int level) {
         // The note is written before the certification, and page_annots has that signature list
         // it on the page, so it is part of what was signed. The widget's number is taken before
         // signing, because afterwards next_widget would name the co-signer's widget.
         p.append_revision({{40, kStickyNote}, {41, kPopup}});
         p.page_annots = {40, 41};
         const std::string widget = next_widget(p);
         if (!certify_at(p, level)) return false;
         // Without clearing this list the co-signature would put the removed annotations back on
         // the page.
         p.page_annots = {};
         p.append_revision({{3, page_listing(widget)}});
         return p.sign();
       }},
  };
  for (const Comment& comment : comments) {
    // Four edits at three levels make twelve cases. The first signature is expected to be Covered
    // only at level 3; level 2 and the approval signature (0) give Changed for the very same
    // edits.
    for (const auto& [level, first] : {std::pair{3, RS::Covered}, std::pair{2, RS::Changed}, std::pair{0, RS::Changed}}) {
      // The lambda holds copies of the builder and the level, as it runs only after this loop is
      // over. qpdf's check is part of the build, so a malformed file cannot pass as a rejected
      // change.
      cases.push_back({std::string(comment.what) + " after a signature certifying at " + std::to_string(level),
                       [build = comment.build, level](t::SignedPdf& p) { return build(p, level) && qpdf_reads_cleanly(p); },
                       {first, RS::AtEnd}});
    }
  }
  // A fresh directory and file per case keep object numbers predictable: the builders rely on
  // literals such as 5 and 6 for the first signature and its widget. A failed build ends the whole
  // test, while a wrong state is reported and the next case still runs.
  for (const Case& c : cases) {
    t::TempDir dir;
    t::SignedPdf pdf(dir.path());
    ASSERT_TRUE(pdf.ok());
    ASSERT_TRUE(c.build(pdf)) << c.what;
    EXPECT_EQ(states_of(pdf.bytes()), c.states) << c.what;
  }
}

// Changes dressed as what a rule clears, and the locks and certifications a later signature must honour.
TEST(RevisionState, ChangesDressedAsAllowedOnesAreChanges) {
  // These cases pair a change with something a rule would clear, and a few allowed changes stand
  // among them as controls, so that a comparison answering Changed to everything would fail too.
  struct Case {
    const char* what;
    std::function<bool(t::SignedPdf&)> build;
    std::vector<RS> states;
  };
  // Left without its closing ">>" so that a case can add entries such as /Resources and /Annots
  // before closing it.
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R";
  const auto dss = [](t::SignedPdf& p, std::map<int, std::string> more = {}) {
    p.add_dss({t::read_file(p.path("s.der"))}, {t::read_file(p.path("resp.der"))}, std::move(more));
  };
  const std::string text = "BT /F1 24 Tf 72 720 Td (Degisti) Tj ET";
  // Field and widget are one dictionary, named Alan, which is the name the FieldMDP transform
  // below locks. The value "(Eski)" must stay spelled like this, since the filling cases search
  // for it.
  const auto text_field = [](const std::string& extra) {
    return "<< /FT /Tx /T (Alan) /V (Eski) /Type /Annot /Subtype /Widget /Rect [50 700 250 720] /F 4 /P 3 0 R" + extra +
           " >>";
  };
  // A signed form field 20; the second signature fills it.
  const auto fill_after = [&](const std::string& field_extra, const std::string& first_sig_extra,
                              const std::string& first_widget_extra) {
    // Captured by value because the returned function runs long after the reference parameters
    // have gone. The same capture also copies text_field.
    return [=](t::SignedPdf& p) {
      // The field is written and listed in the form before the first signature, so filling it
      // later changes a signed field instead of adding a new one.
      p.append_revision({{20, text_field(field_extra)}});
      p.form_fields = {20};
      p.next_widget_extra = first_widget_extra;
      if (!p.sign(false, first_sig_extra)) return false;
      std::string filled = text_field(field_extra);
      // Only the six characters of the value change, "(Eski)" to "(Yeni)". Rebuilding the field
      // with the same extras keeps flags such as /Ff 1 in place, so the value is the sole
      // difference.
      filled.replace(filled.find("(Eski)"), 6, "(Yeni)");
      p.next_objects[20] = filled;
      return p.sign();
    };
  };
  // A certification that allows annotations, a revision of `objects` and a co-signature that keeps the annotation
  // `kept` on the page; the file reads cleanly to qpdf unless it is `unsound` there.
  const auto after_annotating_certification = [](std::map<int, std::string> objects, int kept = 44,
                                                 bool unsound = false) {
    return [objects, kept, unsound](t::SignedPdf& p) {
      if (!certify_at(p, 3)) return false;
      p.append_revision(objects);
      p.page_annots = {kept};
      // `unsound` skips qpdf for a file that is meant to be structurally wrong. A failed
      // co-signature still fails the build first.
      return p.sign() && (unsound || qpdf_reads_cleanly(p));
    };
  };
  // A form field 20 before a certification that allows annotations; the co-signer fills it and adds a comment.
  const auto filled_with_comment = [&](const std::string& field_extra) {
    // Two changes that level 3 allows, a filled field and a new comment, come in one revision. Run
    // with no extras it must give Covered; run with a read-only flag it must give Changed, so the
    // comment does not excuse the field.
    return [=](t::SignedPdf& p) {
      p.append_revision({{20, text_field(field_extra)}});
      p.form_fields = {20};
      if (!certify_at(p, 3)) return false;
      std::string filled = text_field(field_extra);
      filled.replace(filled.find("(Eski)"), 6, "(Yeni)");
      p.page_annots = {44};
      p.next_objects = {{20, filled}, {44, free_text("Ek")},
                        {45, appearance("BT /Helv 12 Tf 305 520 Td (Ek) Tj ET", "300 500 500 540")}};
      return p.sign() && qpdf_reads_cleanly(p);
    };
  };
  // Goes into the signature field's widget, whereas field_mdp goes into the signature dictionary.
  // One case uses both and another the transform alone, so a lock has to be honoured even without
  // /Lock.
  const std::string lock_all = " /Lock << /Type /SigFieldLock /Action /All >>";
  const std::string field_mdp =
      " /Reference [<< /Type /SigRef /TransformMethod /FieldMDP /TransformParams << /Type /TransformParams /Action "
      "/Include /Fields [(Alan)] /V /1.2 >> >>]";
  const std::vector<Case> cases = {
      {"the page's content redefined as an object stream beside validation data",
       [&](t::SignedPdf& p) {
         // The stream still holds the drawing operators and object 4 is still the page's
         // /Contents, so the page changes whatever /Type says. An object stream with /N 0 holds no
         // objects, so there is nothing inside it to compare: the stream itself has to count.
         if (!p.sign()) return false;
         dss(p, {{4, t::stream_object(" /Type /ObjStm /N 0 /First 0", text)}});
         return true;
       },
       {RS::Changed}},
      {"the page's content redefined as a cross-reference stream, then a co-signature",
       [&](t::SignedPdf& p) {
         // The same disguise with the type of a cross-reference stream, this time followed by a
         // signature that would otherwise give Covered.
         if (!p.sign()) return false;
         p.append_revision({{4, t::stream_object(" /Type /XRef /Size 5 /W [1 1 1]", text)}});
         return p.sign();
       },
       {RS::Changed, RS::AtEnd}},
      {"the page's content named as the information dictionary and redefined",
       [&](t::SignedPdf& p) {
         // Set after signing, so only the later revision's trailer calls object 4 the information
         // dictionary. The page still draws it, and that use has to decide.
         if (!p.sign()) return false;
         p.trailer_extra = " /Info 4 0 R";
         dss(p, {{4, t::stream_object("", text)}});
         return true;
       },
       {RS::Changed}},
      {"the page's content that the catalog also names as its metadata, redefined",
       [&](t::SignedPdf& p) {
         // Set before signing, so the signed revision itself reaches object 4 along two paths, as
         // metadata and as page content. Being allowed along one path must not clear the other.
         p.keep_in_catalog(" /Metadata 4 0 R");
         if (!p.sign()) return false;
         dss(p, {{4, t::stream_object(" /Type /Metadata /Subtype /XML", text)}});
         return true;
       },
       {RS::Changed}},
      {"a page resource that was missing when signed comes as a signature field with the co-signature",
       [&](t::SignedPdf& p) {
         // The signed page names object 40, which does not exist yet. The co-signature then
         // supplies it as a graphics state with /ca 0, which makes fills transparent, and with a
         // signature field's keys. As object 3 is written by hand, its /Annots must list the
         // widgets itself: 6 and then 8.
         p.next_objects[3] = page + " /Resources << /ExtGState << /G 40 0 R >> >> /Annots [6 0 R] >>";
         if (!p.sign()) return false;
         p.next_objects[3] = page + " /Resources << /ExtGState << /G 40 0 R >> >> /Annots [6 0 R 8 0 R] >>";
         p.next_objects[40] = "<< /Type /ExtGState /ca 0 /FT /Sig /V 41 0 R >>";
         p.next_objects[41] = "<< /Type /Sig /Filter /Adobe.PPKLite /ByteRange [0 1 2 3] /Contents <00> >>";
         return p.sign();
       },
       {RS::Changed, RS::AtEnd}},
      {"a FreeText annotation carrying a signature field's keys comes with the co-signature",
       [&](t::SignedPdf& p) {
         if (!p.sign()) return false;
         p.page_annots = {40};
         // The annotation spans the full 595 by 842 page and is listed there. /FT /Sig and /V make
         // it resemble a signature field, but its /Subtype is FreeText, not Widget.
         p.next_objects[40] = "<< /Type /Annot /Subtype /FreeText /Rect [0 0 595 842] /Contents (Sahte) /FT /Sig "
                              "/V 41 0 R >>";
         // The expected list has two states, so this dictionary must not be counted as a third
         // signature.
         p.next_objects[41] = "<< /Type /Sig /Filter /Adobe.PPKLite /ByteRange [0 1 2 3] /Contents <00> >>";
         return p.sign();
       },
       {RS::Changed, RS::AtEnd}},
      {"a form field filled by the co-signer", fill_after("", "", ""), {RS::Covered, RS::AtEnd}},
      {"a field the first signature locks with /Lock, filled", fill_after("", field_mdp, lock_all),
       {RS::Changed, RS::AtEnd}},
      {"a field the first signature's transform locks by name, filled", fill_after("", field_mdp, ""),
       {RS::Changed, RS::AtEnd}},
      {"a read-only field filled", fill_after(" /Ff 1", "", ""), {RS::Changed, RS::AtEnd}},
      {"a push button given a value",
       [&](t::SignedPdf& p) {
         // 65536 is 2 to the power 16, the flag bit that makes a button field a push button. Such
         // a button keeps no value, so giving it one is not form filling. The text is left open so
         // that /V can be added to otherwise equal entries.
         const std::string button = "<< /FT /Btn /Ff 65536 /T (Dugme) /Type /Annot /Subtype /Widget /Rect [0 0 9 9] "
                                    "/P 3 0 R /MK << /CA (A) >>";
         p.append_revision({{20, button + " >>"}});
         p.form_fields = {20};
         if (!p.sign()) return false;
         p.next_objects[20] = button + " /V /Bas >>";
         return p.sign();
       },
       {RS::Changed, RS::AtEnd}},
      {"a certification allowing no change whose form lists a missing field, then a co-signature",
       [](t::SignedPdf& p) {
         // Nothing writes object 30, so the form has a dangling reference from the start. That
         // must not keep the certification's ban from being applied.
         p.form_fields = {30};
         const std::string perms = " /Perms << /DocMDP " + std::to_string(p.next_object()) + " 0 R >>";
         return p.sign(false, kCertify, perms) && p.sign();
       },
       {RS::Changed, RS::AtEnd}},
      {"a certification that cannot be read, then a co-signature",
       [](t::SignedPdf& p) {
         // /P becomes a string where a number belongs. A certification whose level cannot be read
         // must count as forbidding the signature, not as absent.
         std::string unreadable = kCertify;
         unreadable.replace(unreadable.find("/P 1"), 4, "/P (bir)");
         const std::string perms = " /Perms << /DocMDP " + std::to_string(p.next_object()) + " 0 R >>";
         return p.sign(false, unreadable, perms) && p.sign();
       },
       {RS::Changed, RS::AtEnd}},
      {"a certification allowing no change, then a document timestamp",
       [](t::SignedPdf& p) {
         // The counterpart of the co-signature case: even at level 1 a document timestamp is
         // allowed, so the certification is Covered.
         const std::string perms = " /Perms << /DocMDP " + std::to_string(p.next_object()) + " 0 R >>";
         return p.sign(false, kCertify, perms) && p.sign(true);
       },
       {RS::Covered, RS::AtEnd}},
      {"a certification allowing no change, then a document timestamp whose field is a FreeText annotation",
       [](t::SignedPdf& p) {
         const std::string perms = " /Perms << /DocMDP " + std::to_string(p.next_object()) + " 0 R >>";
         if (!p.sign(false, kCertify, perms)) return false;
         p.next_widget_extra = " /Contents (Sahte) /DA (/Helv 24 Tf 0 g)";
         if (!p.sign(true)) return false;
         // The widget turned into a FreeText annotation in place, the same length (the states read no signature
         // value).
         std::string& b = p.mutable_bytes();
         // Both texts are 32 characters long, the new one by dropping spaces and ending in one, so
         // cross-reference offsets and byte ranges stay right. The search runs from the end to hit
         // the timestamp's widget, not the certifier's, and a miss fails the build.
         const std::string widget = "/Subtype /Widget /Rect [0 0 0 0]";
         const std::size_t at = b.rfind(widget);
         if (at == std::string::npos) return false;
         b.replace(at, widget.size(), "/Subtype/FreeText/Rect[0 0 0 0] ");
         return true;
       },
       {RS::Changed, RS::AtEnd}},
      // Under a certification that allows annotations: what an annotation may not bring along, or be.
      // qpdf finds the page's content no longer a stream.
      {"under a certification allowing annotations, a new annotation under the number of the page's content",
       after_annotating_certification({{3, page_listing("6 0 R 4 0 R")},
                                       {4, "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /Contents (Not) >>"}},
                                      4, true),
       {RS::Changed, RS::AtEnd}},
      {"under a certification allowing annotations, a new annotation whose appearance is the page's content",
       after_annotating_certification({{3, page_listing("6 0 R 44 0 R")}, {44, free_text("Sahte", "4 0 R")}}),
       {RS::Changed, RS::AtEnd}},
      {"under a certification allowing annotations, a new annotation whose appearance is a form the page's "
       "resources show",
       [&](t::SignedPdf& p) {
         // Object 30 exists before the certification and is named in the signed page's resources.
         // The later FreeText then takes it as its appearance, so an object belonging to the page
         // would pass as part of an annotation.
         const std::string resources = " /Resources << /XObject << /X 30 0 R >> >>";
         p.append_revision({{30, appearance("0 0 1 rg 0 0 100 100 re f", "0 0 100 100")}});
         const std::string first = next_widget(p);
         p.next_objects[3] = page_listing(first, resources);
         if (!certify_at(p, 3)) return false;
         p.append_revision({{3, page_listing(first + " 44 0 R", resources)}, {44, free_text("Sahte", "30 0 R")}});
         // next_widget is asked again here: after the certification it gives the co-signer's
         // widget, while `first` still holds the certifier's. Since object 3 is supplied by hand,
         // both have to be listed, with the resources repeated.
         p.next_objects[3] = page_listing(first + " " + next_widget(p) + " 44 0 R", resources);
         return p.sign() && qpdf_reads_cleanly(p);
       },
       {RS::Changed, RS::AtEnd}},
      {"under a certification allowing annotations, an annotation added as the page's resources change",
       [&](t::SignedPdf& p) {
         // The comment and its appearance would be allowed alone. The page gains /Resources in the
         // same revision, naming a new graphics state with /ca 0, so object 3 differs in more than
         // its /Annots.
         const std::string resources = " /Resources << /ExtGState << /G 46 0 R >> >>";
         if (!certify_at(p, 3)) return false;
         p.append_revision({{3, page_listing("6 0 R 44 0 R", resources)},
                            {44, free_text("Ek")},
                            {45, appearance("BT /Helv 12 Tf 305 520 Td (Ek) Tj ET", "300 500 500 540")},
                            {46, "<< /Type /ExtGState /ca 0 >>"}});
         p.next_objects[3] = page_listing("6 0 R " + next_widget(p) + " 44 0 R", resources);
         return p.sign() && qpdf_reads_cleanly(p);
       },
       {RS::Changed, RS::AtEnd}},
      {"under a certification allowing annotations, an annotation added as the page's content changes",
       after_annotating_certification({{3, page_listing("6 0 R 44 0 R")},
                                       {44, free_text("Ek")},
                                       {45, appearance("BT /Helv 12 Tf 305 520 Td (Ek) Tj ET", "300 500 500 540")},
                                       {4, t::stream_object("", text)}}),
       {RS::Changed, RS::AtEnd}},
      {"under a certification allowing annotations, an annotation added as a read-only field is filled",
       filled_with_comment(" /Ff 1"), {RS::Changed, RS::AtEnd}},
      {"under a certification allowing annotations, a widget of no field added",
       after_annotating_certification(
           {{3, page_listing("6 0 R 44 0 R")},
            {44, "<< /Type /Annot /Subtype /Widget /Rect [0 0 595 842] /F 4 /AP << /N 45 0 R >> >>"},
            {45, appearance("1 1 1 rg 0 0 595 842 re f", "0 0 595 842")}}),
       {RS::Changed, RS::AtEnd}},
      {"under a certification allowing annotations, a FreeText annotation carrying a signature field's keys",
       after_annotating_certification(
           {{3, page_listing("6 0 R 44 0 R")},
            {44, "<< /Type /Annot /Subtype /FreeText /Rect [0 0 595 842] /Contents (Sahte) /FT /Sig /V 46 0 R >>"},
            {46, "<< /Type /Sig /Filter /Adobe.PPKLite /ByteRange [0 1 2 3] /Contents <00> >>"}}),
       {RS::Changed, RS::AtEnd}},
      {"under a certification allowing annotations, a FreeText annotation posing as the certifier's signature field",
       after_annotating_certification(
           {{3, page_listing("6 0 R 44 0 R")},
            {44, "<< /Type /Annot /Subtype /FreeText /Rect [0 0 595 842] /Contents (Sahte) /FT /Sig /T (Imza6) "
                 "/V 5 0 R >>"}}),
       {RS::Changed, RS::AtEnd}},
      {"under a certification allowing annotations, a FreeText annotation holding a signature dictionary",
       after_annotating_certification(
           {{3, page_listing("6 0 R 44 0 R")},
            {44, "<< /Type /Annot /Subtype /FreeText /Rect [0 0 595 842] /Contents (Sahte) /Imza 46 0 R >>"},
            {46, "<< /Type /Sig /Filter /Adobe.PPKLite /ByteRange [0 1 2 3] /Contents <00> >>"}}),
       {RS::Changed, RS::AtEnd}},
      {"under a certification allowing annotations, an annotation the catalog also names, edited",
       [&](t::SignedPdf& p) {
         // The signed catalog reaches the note through /OpenAction and /Next as well as through
         // the page. Editing it therefore changes something outside the page's annotations, and
         // level 3 does not cover that. certify_at is not used because the catalog needs this
         // extra entry.
         p.append_revision({{40, kStickyNote}, {41, kPopup}});
         p.page_annots = {40, 41};
         const std::string perms = " /Perms << /DocMDP " + std::to_string(p.next_object()) + " 0 R >>";
         std::string params = kCertify;
         params.replace(params.find("/P 1"), 4, "/P 3");
         if (!p.sign(false, params, perms + " /OpenAction << /S /GoTo /D [3 0 R /Fit] /Next 40 0 R >>")) return false;
         std::string edited = kStickyNote;
         // The nine characters of "(Bir not)" are replaced, and the rest of the note stays as
         // signed.
         edited.replace(edited.find("(Bir not)"), 9, "(Baska not)");
         p.next_objects[40] = edited;
         return p.sign();
       },
       {RS::Changed, RS::AtEnd}},
      {"under a certification allowing annotations, a field filled and a comment added by the co-signer",
       filled_with_comment(""), {RS::Covered, RS::AtEnd}},
      {"a document timestamp, then the page's content changed",
       [&](t::SignedPdf& p) {
         // The change follows both signatures, so neither is cleared: the first does not stay
         // Covered just because an allowed timestamp comes next. The valid store beside the change
         // makes no difference.
         if (!p.sign() || !p.sign(true)) return false;
         dss(p, {{4, t::stream_object("", text)}});
         return true;
       },
       {RS::Changed, RS::Changed}},
      {"a co-signature, then the page's content changed",
       [&](t::SignedPdf& p) {
         // The same rule with an approval signature in second place and a plain revision without
         // validation data.
         if (!p.sign() || !p.sign()) return false;
         p.append_revision({{4, t::stream_object("", text)}});
         return true;
       },
       {RS::Changed, RS::Changed}},
  };
  for (const Case& c : cases) {
    t::TempDir dir;
    t::SignedPdf pdf(dir.path());
    ASSERT_TRUE(pdf.ok());
    ASSERT_TRUE(c.build(pdf)) << c.what;
    EXPECT_EQ(states_of(pdf.bytes()), c.states) << c.what;
  }
}

}  // namespace
