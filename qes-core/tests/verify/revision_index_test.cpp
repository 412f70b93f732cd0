// The index of a file's revisions gives the comparison of two revisions the answer fresh readers walking both
// revisions give, for every pair of signed revisions of the file, and steps aside where it cannot be sure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pdf/revision_index.h"
#include "support/temp_dir.h"
#include "verify/pdf_signatures.h"
#include "verify/revision_state.h"
#include "verify/hybrid_revision.h"
#include "verify/signed_pdf_builder.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
using RS = v::RevisionState;
using v::LaterAddition;
using t::append_hybrid;
using t::ObjectStreamText;
using t::ObjectStreamWriter;
using t::plain_object_stream;

// Where each signature's revision ends, and the end of the file.
std::vector<std::uint64_t> revision_ends(const std::string& file) {
  std::vector<std::uint64_t> ends;
  for (const auto& e : v::pdf_collect_signatures(file).entries) ends.push_back(e.byte_range[2] + e.byte_range[3]);
  ends.push_back(file.size());
  return ends;
}

// Every pair of revision ends, every kind of addition, one index shared by all of them as a verification shares
// it: the index must answer, and answer as the walk does.
void expect_index_agrees(const std::string& file, const std::string& what, bool index_sure = true) {
  const auto ends = revision_ends(file);
  dravik_qes_core::pdf::RevisionIndex index(file);
  int answered = 0;
  int asked = 0;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    for (std::size_t j = i + 1; j < ends.size(); ++j) {
      if (ends[i] >= ends[j]) continue;
      for (LaterAddition a : {LaterAddition::Nothing, LaterAddition::DocumentTimestamp, LaterAddition::Signature}) {
        const bool walked = v::only_allowed_changes_walked(file, ends[i], ends[j], a);
        const auto indexed = v::only_allowed_changes_indexed(index, ends[i], ends[j], a);
        ++asked;
        if (index_sure) {
          ASSERT_TRUE(indexed.has_value()) << what << " " << ends[i] << ".." << ends[j];
        }
        if (indexed) {
          ++answered;
          EXPECT_EQ(*indexed, walked) << what << " " << ends[i] << ".." << ends[j] << " kind " << static_cast<int>(a);
        }
        EXPECT_EQ(v::only_allowed_changes(index, ends[i], ends[j], a), walked) << what;
      }
    }
  }
  if (!index_sure) {
    EXPECT_LT(answered, asked) << what;
  }
}

std::vector<RS> states_of(const std::string& file) {
  std::vector<RS> out;
  for (const auto& e : v::pdf_collect_signatures(file).entries) out.push_back(e.revision_state);
  return out;
}

// The last revision's cross-reference table also marks object `num` free.
void free_in_last_revision(t::SignedPdf& p, int num) {
  std::string& b = p.mutable_bytes();
  const std::size_t xref = b.rfind("\nxref\n") + 6;
  // The table keeps its offset; only what follows its keyword grows.
  b.insert(xref, std::to_string(num) + " 1\n0000000000 00001 f \n");
}

// `raw` as zlib data in stored blocks, which a Flate filter gives back unchanged.
std::string stored_flate(const std::string& raw) {
  std::string out = "\x78\x01";
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  for (std::size_t at = 0;; at += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    const bool last = at + n == raw.size();
    out += static_cast<char>(last ? 1 : 0);
    for (std::uint16_t v : {static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(~n)}) {
      out += static_cast<char>(v & 0xff);
      out += static_cast<char>(v >> 8);
    }
    out.append(raw, at, n);
    if (last) break;
  }
  const std::uint32_t adler = (b << 16) | a;
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((adler >> s) & 0xff);
  return out;
}

// An object stream holding one object that reads two ways, as its Flate filter's predictor, written as a reference
// to object `predictor` inside /DecodeParms, is 1 (none) or 12 (PNG, 16 columns). The PNG rows are 17 bytes, a
// filter byte 0 (which PDF reads as white space) before 16 bytes of content; the header's offset "12" ends a row, so
// that without prediction the next row's filter byte ends it, and with prediction the rows join into "120". The
// member reads as `plain` without prediction and as `predicted` with it.
ObjectStreamWriter two_way_object_stream(int predictor, std::string predicted) {
  return [predictor, predicted](const std::map<int, std::string>& in_stream) {
    constexpr std::size_t kColumns = 16;
    constexpr std::size_t kFirst = 40;
    // Tokens into rows, never split, each row ending in a space.
    auto rows_of = [](const std::string& text) {
      std::string out, row;
      std::size_t at = 0;
      while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string token = text.substr(at, end - at);
        at = end + 1;
        if (token.empty()) continue;
        if (row.size() + token.size() + 1 > kColumns - 1) {
          out += row + std::string(kColumns - row.size(), ' ');
          row.clear();
        }
        row += (row.empty() ? "" : " ") + token;
      }
      return out + row + std::string(kColumns - row.size(), ' ');
    };
    const auto& [num, plain] = *in_stream.begin();
    std::string head = std::to_string(num);
    head += std::string(kColumns - head.size() - 2, ' ') + "12" + "0 ";
    // Without prediction the member starts at kFirst + 12, the first byte after the filter byte of row 3; with it,
    // at kFirst + 120, row 10 of the content.
    std::string predicted_view = head + std::string(3 * kColumns - head.size(), ' ') + rows_of(plain);
    EXPECT_LE(predicted_view.size(), kFirst + 120) << "the plain member runs into the predicted one";
    predicted_view.resize(kFirst + 120, ' ');
    predicted_view += rows_of(predicted);
    std::string raw;
    for (std::size_t at = 0; at < predicted_view.size(); at += kColumns) raw += '\0' + predicted_view.substr(at, kColumns);
    return ObjectStreamText{" /Filter /FlateDecode /DecodeParms << /Predictor " + std::to_string(predictor) +
                                " 0 R /Columns " + std::to_string(kColumns) + " >>",
                            stored_flate(raw), kFirst};
  };
}

TEST(RevisionIndex, AnswersAsTheWalkOfBothRevisions) {
  struct Case {
    const char* what;
    std::function<bool(t::SignedPdf&)> build;
    std::vector<RS> states;
    bool index_sure = true;
  };
  const auto dss = [](t::SignedPdf& p, std::map<int, std::string> more = {}) {
    p.add_dss({t::read_file(p.path("s.der"))}, {t::read_file(p.path("resp.der"))}, std::move(more));
  };
  const std::string content = "BT /F1 24 Tf 72 720 Td (Merhaba) Tj ET";
  // A certification that allows no change, its transform's name escaped as some writers do.
  const auto certify = [](t::SignedPdf& p, const std::string& name) {
    const std::string perms = " /Perms << /" + name + " " + std::to_string(p.next_object()) + " 0 R >>";
    return p.sign(false, " /Reference [<< /Type /SigRef /TransformMethod /" + name +
                             " /TransformParams << /Type /TransformParams /P 1 /V /1.2 >> >>]",
                  perms);
  };
  // A certification that allows annotations, and a FreeText comment (44) with its appearance (45).
  const auto certify_annotations = [](t::SignedPdf& p) {
    const std::string perms = " /Perms << /DocMDP " + std::to_string(p.next_object()) + " 0 R >>";
    return p.sign(false, " /Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams << /Type "
                         "/TransformParams /P 3 /V /1.2 >> >>]",
                  perms);
  };
  const auto comment = [](const std::string& text) {
    return "<< /Type /Annot /Subtype /FreeText /Rect [300 500 500 540] /Contents (" + text +
           ") /DA (/Helv 12 Tf 0 g) /P 3 0 R /AP << /N 45 0 R >> >>";
  };
  const auto comment_look = [](const std::string& text) {
    return t::stream_object(" /Type /XObject /Subtype /Form /BBox [300 500 500 540]",
                            "BT /Helv 12 Tf 305 520 Td (" + text + ") Tj ET");
  };
  // Signs once, then changes the file as `then` does.
  const auto signed_then = [](std::function<void(t::SignedPdf&)> then) {
    return [then](t::SignedPdf& p) {
      if (!p.sign()) return false;
      then(p);
      return true;
    };
  };
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R";
  const std::string catalog_with_store =
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] /SigFlags 3 >> /DSS 40 0 R >>";
  const std::vector<Case> cases = {
      {"a signature after a certification that allows no change, its names escaped",
       [&](t::SignedPdf& p) { return certify(p, "Doc#4DDP") && p.sign(); },
       {RS::Changed, RS::AtEnd}},
      {"a signature after a certification that allows no change",
       [&](t::SignedPdf& p) { return certify(p, "DocMDP") && p.sign(); },
       {RS::Changed, RS::AtEnd}},
      {"a signature after a field lock that allows no change",
       [](t::SignedPdf& p) {
         p.next_widget_extra = " /Lock << /Type /SigFieldLock /Action /All /P 1 >>";
         return p.sign() && p.sign();
       },
       {RS::Changed, RS::AtEnd}},
      {"validation data only", signed_then([&](t::SignedPdf& p) { dss(p); }), {RS::ValidationData}},
      {"signatures, validation data and document timestamps in turn",
       [&](t::SignedPdf& p) {
         for (int i = 0; i < 3; ++i) {
           if (!p.sign()) return false;
           dss(p);
           if (!p.sign(true)) return false;
         }
         return true;
       },
       {RS::Covered, RS::Covered, RS::Covered, RS::Covered, RS::Covered, RS::AtEnd}},
      {"a co-signer's field and widget",
       [](t::SignedPdf& p) { return p.sign() && p.sign() && p.sign(); },
       {RS::Covered, RS::Covered, RS::AtEnd}},
      {"an annotation the page showed, kept by the next signature",
       [&](t::SignedPdf& p) {
         p.page_annots = {40};
         p.append_revision({{40, "<< /Type /Annot /Subtype /Text /Rect [10 10 20 20] /Contents (Not) >>"},
                            {3, page + " /Annots [40 0 R] >>"}});
         return p.sign() && p.sign();
       },
       {RS::Covered, RS::AtEnd}},
      {"a new annotation on the page beside the next signature",
       [](t::SignedPdf& p) {
         if (!p.sign()) return false;
         p.page_annots = {40};
         p.next_objects[40] = "<< /Type /Annot /Subtype /Text /Rect [10 10 20 20] /Contents (Yeni) >>";
         return p.sign();
       },
       {RS::Changed, RS::AtEnd}},
      {"the page's content replaced beside validation data",
       signed_then([&](t::SignedPdf& p) { dss(p, {{4, t::stream_object("", "BT (Degisti) Tj ET")}}); }),
       {RS::Changed}},
      {"the page's content written again, byte for byte, beside validation data",
       signed_then([&](t::SignedPdf& p) { dss(p, {{4, t::stream_object("", content)}}); }),
       {RS::ValidationData}},
      {"the first signature's dictionary redefined under its number by the second",
       [](t::SignedPdf& p) {
         if (!p.sign()) return false;
         p.next_objects[5] = "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /Name (Baska) >>";
         return p.sign();
       },
       {RS::Changed, RS::AtEnd}},
      {"an object nothing references, redefined between two signatures",
       [](t::SignedPdf& p) {
         p.append_revision({{40, "<< /Kimse (bakmaz) >>"}});
         if (!p.sign()) return false;
         p.next_objects[40] = "<< /Kimse (degisti) >>";
         return p.sign();
       },
       {RS::Covered, RS::AtEnd}},
      {"validation data in a hybrid revision: the catalog and the store in an object stream",
       signed_then([&](t::SignedPdf& p) {
         append_hybrid(p, {{41, t::stream_object("", t::read_file(p.path("s.der")))}},
                       {{1, catalog_with_store}, {40, "<< /Certs [41 0 R] >>"}});
       }),
       {RS::ValidationData}},
      {"a hybrid revision whose object stream redefines the page beside the store",
       signed_then([&](t::SignedPdf& p) {
         std::string smaller = page + " /Annots [6 0 R] >>";
         smaller.replace(smaller.find("595 842"), 7, "10 10");
         append_hybrid(p, {{41, t::stream_object("", t::read_file(p.path("s.der")))}},
                       {{1, catalog_with_store}, {3, smaller}, {40, "<< /Certs [41 0 R] >>"}});
       }),
       {RS::Changed}},
      {"validation data whose revision frees the page's content",
       signed_then([&](t::SignedPdf& p) {
         dss(p);
         free_in_last_revision(p, 4);
       }),
       {RS::Changed}},
      {"validation data whose revision writes the page's content as null",
       signed_then([&](t::SignedPdf& p) { dss(p, {{4, "null"}}); }),
       {RS::Changed}},
      {"validation data whose revision frees an object nothing references",
       [&](t::SignedPdf& p) {
         p.append_revision({{40, "<< /Kimse (bakmaz) >>"}});
         return signed_then([&](t::SignedPdf& q) {
           dss(q);
           free_in_last_revision(q, 40);
         })(p);
       },
       {RS::ValidationData}},
      // An object stream that stays where it was reads otherwise once a later revision redefines what its
      // decoding parameters name: what it holds is compared, and what it refers to is read in each revision.
      {"an annotation in an object stream whose decoding a later revision changes: its rectangle moves",
       [&](t::SignedPdf& p) {
         p.page_annots = {45};
         append_hybrid(p, {{42, "1"}, {3, page + " /Annots [45 0 R] >>"}},
                       {{45, "<< /Type /Annot /Subtype /Text /Rect [10 10 20 20] /Contents (Not) >>"}},
                       two_way_object_stream(42, "<< /Type /Annot /Subtype /Text /Rect [10 10 400 400] /Contents (Not) >>"));
         if (!p.sign() || !p.sign()) return false;
         dss(p, {{42, "12"}});
         return true;
       },
       // The change after the second signature is also one after the first.
       {RS::Changed, RS::Changed}},
      {"the information dictionary in an object stream whose decoding a later revision changes: it names a new object",
       [&](t::SignedPdf& p) {
         p.trailer_extra = " /Info 45 0 R";
         append_hybrid(p, {{42, "1"}}, {{45, "<< /Producer (Dravik) >>"}},
                       two_way_object_stream(42, "<< /Producer (Dravik) /Kimse 80 0 R >>"));
         if (!p.sign() || !p.sign()) return false;
         dss(p, {{42, "12"}, {80, "<< /Yeni (nesne) >>"}});
         return true;
       },
       {RS::Changed, RS::Changed}},
      {"a comment with an appearance of its own added and edited under a certification that allows annotations, "
       "then a co-signature",
       [&](t::SignedPdf& p) {
         if (!certify_annotations(p)) return false;
         p.append_revision({{3, page + " /Annots [6 0 R 44 0 R] >>"}, {44, comment("Ilk")}, {45, comment_look("Ilk")}});
         p.append_revision({{44, comment("Son")}, {45, comment_look("Son")}});
         p.page_annots = {44};
         return p.sign();
       },
       {RS::Covered, RS::AtEnd}},
      {"a comment whose appearance is the page's content, under a certification that allows annotations",
       [&](t::SignedPdf& p) {
         if (!certify_annotations(p)) return false;
         std::string onto_content = comment("Ilk");
         onto_content.replace(onto_content.find("45 0 R"), 6, "4 0 R");
         p.append_revision({{3, page + " /Annots [6 0 R 44 0 R] >>"}, {44, onto_content}});
         p.page_annots = {44};
         return p.sign();
       },
       {RS::Changed, RS::AtEnd}},
      {"the page's content written again with a wrong length beside validation data: the reader repairs it",
       signed_then([&](t::SignedPdf& p) {
         std::string wrong = t::stream_object("", content);
         const std::string length = std::to_string(content.size());
         wrong.replace(wrong.find(length), length.size(), std::to_string(content.size() + 7));
         dss(p, {{4, wrong}});
       }),
       {RS::Changed},
       false},
  };
  for (const Case& c : cases) {
    t::TempDir dir;
    t::SignedPdf pdf(dir.path());
    ASSERT_TRUE(pdf.ok());
    ASSERT_TRUE(c.build(pdf)) << c.what;
    EXPECT_EQ(states_of(pdf.bytes()), c.states) << c.what;
    expect_index_agrees(pdf.bytes(), c.what, c.index_sure);
  }
}

}  // namespace
