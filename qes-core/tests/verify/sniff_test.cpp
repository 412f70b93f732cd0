// Input sniffing, detached-signature detection and the guarded read of e-Yazışma XML components.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "verify/udf/unpem.h"
#include "verify/sniff.h"
#include "verify/zip_builder.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
using K = v::InputKind;

// A DER ContentInfo of type id-data holding "hi".
const std::string kIdData("\x30\x11\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x01\xa0\x04\x04\x02hi", 19);

TEST(Sniff, KindsAndTheirOrder) {
  // Method 0 stores the member uncompressed, so the %PDF- marker stands in plain bytes near the
  // start of the archive and only the order of the checks makes this a ZIP.
  const std::string zip_with_pdf_name =
      t::build_zip({t::ZipMember{.name = "belge.pdf", .data = "%PDF-1.7\n%%EOF\n", .method = 0}});
  // After tag 0x30 the low seven bits of a long-form length byte count the length bytes that
  // follow: none for 0x80, five for 0x85. Both are refused, though the five bytes would only spell
  // 16.
  std::string long_len_zero("\x30\x80", 2);
  std::string long_len_five("\x30\x85\x00\x00\x00\x00\x10", 7);
  struct Case {
    const char* what;
    std::string input;
    K kind;
  };
  // The five bytes of %PDF- must end within the first 1024: at offset 1019 they end at 1024, at
  // 1020 they end at 1025 and the marker is missed. Without the hyphen, %PDF alone is not enough.
  const std::vector<Case> cases = {
      {"3 bytes", "%PD", K::Unknown},
      {"pdf marker cut", "%PDF", K::Unknown},
      {"zip header alone", std::string("PK\x03\x04", 4), K::Zip},
      {"empty zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'), K::Zip},
      {"asic-s with a stored pdf", zip_with_pdf_name, K::Zip},
      {"pdf at 1019", std::string(1019, ' ') + "%PDF-1.4", K::Pdf},
      {"pdf at 1020", std::string(1020, ' ') + "%PDF-1.4", K::Unknown},
      {"pdf at 1020 after markup", "<" + std::string(1019, ' ') + "%PDF-1.4", K::Xml},
      {"pem after 900 bytes", std::string(900, 'x') + "\r\n-----BEGIN PKCS7-----\r\nMAA=\r\n-----END PKCS7-----\r\n",
       K::Cms},
      {"pem cms", "-----BEGIN CMS-----\nMAA=\n-----END CMS-----\n", K::Cms},
      {"id-data then markup", kIdData + "<a/>", K::Unknown},
      {"long length of zero bytes", long_len_zero + "<a/>", K::Unknown},
      {"long length of five bytes", long_len_five, K::Unknown},
      {"bom and blanks", "\xEF\xBB\xBF \t\r\n", K::Unknown},
      {"bom, blanks, element", "\xEF\xBB\xBF \n<a/>", K::Xml},
      {"declaration", "<?xml version=\"1.0\"?><a/>", K::Xml},
      {"text", "merhaba", K::Unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(v::sniff_input_kind(c.input), c.kind) << c.what;
}

TEST(Sniff, DetachedCmsSignatureFiles) {
  t::TempDir dir;
  const std::string d = dir.path().string();
  // -binary keeps openssl from converting line endings, and -nodetach puts the content inside the
  // signature, so the det and att files differ in whether data.txt travels with them.
  const std::string setup =
      "cd '" + d + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -subj /CN=Imzaci "
      "-days 30 2>/dev/null && printf 'icerik' > data.txt"
      " && openssl cms -sign -binary -in data.txt -signer c.pem -inkey k.pem -outform DER -out det.der"
      // The PEM form is the same signature re-encoded: a second signing could fall in another second and carry
      // another signing time.
      " && openssl cms -cmsout -inform DER -in det.der -outform PEM -out det.pem"
      " && openssl cms -sign -binary -nodetach -in data.txt -signer c.pem -inkey k.pem -outform DER -out att.der"
      " && openssl cms -sign -binary -nodetach -in data.txt -signer c.pem -inkey k.pem -outform PEM -out att.pem";
  ASSERT_EQ(std::system(setup.c_str()), 0);
  const std::string det_der = t::read_file(dir / "det.der");
  const std::string det_pem = t::read_file(dir / "det.pem");
  EXPECT_EQ(v::sniff_input_kind(det_der), K::Cms);
  EXPECT_EQ(v::sniff_input_kind(det_der + "çöp"), K::Cms);  // later bytes are not part of the element
  EXPECT_TRUE(v::is_cms_signature_file(det_der));
  EXPECT_TRUE(v::is_cms_signature_file(det_pem));
  EXPECT_EQ(v::udf::unpem_signature(det_pem), det_der);
  std::string crlf;
  for (char c : det_pem) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(v::udf::unpem_signature(crlf), det_der);
  // DER is read where it lies; only PEM is decoded into the caller's storage.
  std::string storage;
  // Equal pointers, not just equal bytes, show that the view refers to the caller's input, which
  // must therefore outlive it.
  EXPECT_EQ(v::udf::unpem_view(det_der, storage).data(), det_der.data());
  EXPECT_EQ(v::udf::unpem_view(det_pem, storage), det_der);
  const std::string att_der = t::read_file(dir / "att.der");
  EXPECT_EQ(v::sniff_input_kind(att_der), K::Cms);
  EXPECT_EQ(v::sniff_input_kind(att_der + "çöp"), K::Cms);
  // With its content inside, the file is still CMS to the sniffer but not a detached signature
  // file, in DER as in PEM.
  EXPECT_FALSE(v::is_cms_signature_file(att_der));
  EXPECT_FALSE(v::is_cms_signature_file(t::read_file(dir / "att.pem")));
  EXPECT_FALSE(v::is_cms_signature_file("%PDF-1.7\n1 0 obj\n<<>>\nendobj\n"));
  EXPECT_FALSE(v::is_cms_signature_file(kIdData));
  // A body that is not Base64 comes back unchanged.
  const std::string broken = "-----BEGIN CMS-----\n!!!!\n-----END CMS-----\n";
  EXPECT_EQ(v::udf::unpem_signature(broken), broken);
  EXPECT_FALSE(v::is_cms_signature_file(broken));
}

TEST(Sniff, EypComponentsAreReadWithGuards) {
  // The two tags take 3 + 4 = 7 bytes and the filler the rest, so the result is exactly n bytes. n
  // must be at least 7, or the unsigned subtraction wraps.
  auto sized = [](std::size_t n) {
    std::string s = "<a>";
    s += std::string(n - 7, 'x');
    s += "</a>";
    return s;
  };
  // 2097152 bytes are 2 MiB: the limit itself passes and one byte more fails with code 5, which is
  // kept apart from code 6 for unreadable XML.
  EXPECT_TRUE(v::xml_refuse_doctype(sized(2097152), "ust.xml"));
  const auto big = v::xml_refuse_doctype(sized(2097153), "ust.xml");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().code, 5);
  EXPECT_EQ(big.error().message, "Paket güvenli açma sınırlarını aşıyor.");
  EXPECT_EQ(big.error().detail, "ust.xml");
  // A lower-case doctype, an entity declaration with no doctype around it, an unclosed element and
  // a second root all end in the same error.
  for (const char* doc : {"<!doctype a><a/>", "<a><!ENTITY x 'y'></a>", "<a>", "<a/><b/>"}) {
    const auto r = v::xml_refuse_doctype(doc, "c.xml");
    ASSERT_FALSE(r) << doc;
    EXPECT_EQ(r.error().code, 6) << doc;
    EXPECT_EQ(r.error().message, "Paketteki bir XML bileşeni okunamadı.");
  }
  const auto bom = v::xml_refuse_doctype("\xEF\xBB\xBF<kok><alt/></kok>", "c.xml");
  ASSERT_TRUE(bom);
  EXPECT_EQ(bom->root->local.view(), "kok");
}

}  // namespace
