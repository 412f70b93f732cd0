// Signed PDFs whose attachment, or file-carrying annotation or action, stands behind VT (white space to qpdf):
// the verification warns of the embedded file as it does for the same entry written with a plain space, whether
// the signature covers the entry or a later revision adds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <variant>

#include "support/disputed_byte_docs.h"
#include "verify/dispatch.h"
#include "verify/signed_pdf_builder.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;

template <class W>
bool warns(const v::SignatureReport& s) {
  return std::any_of(s.warnings.begin(), s.warnings.end(), [](const v::VerifyWarning& w) {
    return std::holds_alternative<W>(w);
  });
}

v::VerifyReport verify(const t::SignedPdf& pdf) {
  return v::verify_file_dispatch(t::to_bytes(pdf.bytes()), std::nullopt, {t::to_bytes(pdf.root_der())},
                                 static_cast<std::int64_t>(std::time(nullptr)));
}

constexpr int kFirst = 20;  // the cases' own objects, past the signatures' numbers

TEST(PdfDisputedBytes, AnEmbeddedFileBehindVtIsWarnedOfWhenSigned) {
  for (const auto& c : t::disputed_byte_docs(kFirst)) {
    SCOPED_TRACE(c.name);
    t::TempDir dir;
    t::SignedPdf pdf(dir.path());
    ASSERT_TRUE(pdf.ok());
    pdf.next_objects = c.objects;
    pdf.page_annots = c.page_annots;
    ASSERT_TRUE(pdf.sign(false, "", " " + c.catalog_extra));
    const v::VerifyReport r = verify(pdf);
    ASSERT_EQ(r.signatures.size(), 1u);
    EXPECT_TRUE(warns<v::warning::EmbeddedFiles>(r.signatures[0]));
    EXPECT_FALSE(warns<v::warning::EmbeddedFilesAfterSigning>(r.signatures[0]));
  }
}

TEST(PdfDisputedBytes, AnEmbeddedFileBehindVtAddedAfterSigningIsWarnedOf) {
  for (const auto& c : t::disputed_byte_docs(kFirst)) {
    SCOPED_TRACE(c.name);
    t::TempDir dir;
    t::SignedPdf pdf(dir.path());
    ASSERT_TRUE(pdf.ok());
    ASSERT_TRUE(pdf.sign());
    const v::VerifyReport before = verify(pdf);
    ASSERT_EQ(before.signatures.size(), 1u);
    ASSERT_FALSE(warns<v::warning::EmbeddedFilesAfterSigning>(before.signatures[0]));
    // The signature's field is object 6; the later revision keeps it and adds the case's entry.
    std::string annots = "6 0 R";
    for (int a : c.page_annots) annots += " " + std::to_string(a) + " 0 R";
    std::map<int, std::string> objects = c.objects;
    objects[1] = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] /SigFlags 3 >> " + c.catalog_extra + " >>";
    objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Annots [" + annots + "] >>";
    pdf.append_revision(objects);
    const v::VerifyReport r = verify(pdf);
    ASSERT_EQ(r.signatures.size(), 1u);
    EXPECT_TRUE(warns<v::warning::EmbeddedFilesAfterSigning>(r.signatures[0]));
    EXPECT_TRUE(r.signatures[0].modified_after_signing);
  }
}

}  // namespace
