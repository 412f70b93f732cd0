// XAdES signatures made at test time by xmlsec1, verified through the one verification entry: the shapes that
// pass (enveloped, enveloping, detached inside an ASiC container) for RSA-2048, P-256 and P-384, the shapes this
// version refuses, and every class of change to a valid file (content, SignedInfo, value, wrapping, transforms,
// coverage, document-level forms) with the verdict and text it must give, xmlsec1 beside us as the peer.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "verify/dispatch.h"
#include "verify/notes.h"
#include "verify/report_names.h"
#include "verify/xades/xades_fixture.h"
#include "verify/zip_command.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
namespace x = dravik_test::xades;
using Bytes = std::vector<std::uint8_t>;

// Looked for as a part of the note, which can carry other sentences too; the two texts below are
// compared as the whole note.
constexpr std::string_view kUserRootSentence = "Güven, bu bilgisayara sonradan eklenen bir kökten gelir.";
constexpr std::string_view kHashNote = "Belge imzalandıktan sonra değiştirilmiş (referans özeti uyuşmuyor).";
constexpr std::string_view kCryptoNote = "Zozo değeri doğrulanamadı (kriptografik olarak geçersiz).";

// The real clock, because the certificates are made during the run and a fixed time could fall
// outside their validity.
std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Trusts the one given root and judges at the present time. Without a detached file the entry gets
// nullopt, which is not the same input as an empty file. The span refers to a local, so that call
// has to be made inside the block.
v::VerifyReport dispatch(const std::string& file, const Bytes& root, std::optional<std::string> detached = {}) {
  const Bytes bytes = x::as_bytes(file);
  if (detached) {
    const Bytes d = x::as_bytes(*detached);
    return v::verify_file_dispatch(bytes, std::span<const std::uint8_t>(d), {root}, now());
  }
  return v::verify_file_dispatch(bytes, std::nullopt, {root}, now());
}

// Wraps a reason in the fixed refusal sentence, so that tests can compare the whole note: "birden
// çok c14n dönüşümü" ends it with "(birden çok c14n dönüşümü).".
std::string unsupported(std::string_view detail) {
  return "Bu XAdES imzası bu sürümde tam doğrulanamıyor (" + std::string(detail) + ").";
}

// Callers assert that xml is filled before they use it, as an empty one means that signing failed.
// The keys stay beside it for the trusted root and for xmlsec1's own check.
struct Signed {
  t::OpensslPki pki;
  std::string xml;
};

// The same bytes are written for xmlsec1 to sign, zipped as the data file and given as detached
// content, so the digest can match in each place.
const std::string kData = "Ayrık veri dosyası\n";

// The order matters: the template needs the leaf certificate, and the data file has to be on disk
// before xmlsec1 digests a detached reference to it. The file is written for the other shapes too,
// which carry their content inside.
Signed sign(const t::TempDir& dir, const std::string& tag, const std::string& key, const x::Spec& spec) {
  Signed s{t::openssl_pki(dir.path(), tag, key), {}};
  t::write_file(dir / spec.data_name, kData);
  s.xml = x::xmlsec_sign(dir.path(), s.pki, x::xades_template(spec, s.pki.leaf_der));
  return s;
}

// Sets out the full report of a passing signature whose root was added by the user. The tag has to
// be the one given to sign, since it ends both certificate names. The return type is void because
// the ASSERT macros need that.
void expect_valid_bb(const v::VerifyReport& r, const t::OpensslPki& pki, const std::string& tag) {
  ASSERT_EQ(r.signatures.size(), 1u) << r.note.value_or("");
  const v::SignatureReport& s = r.signatures[0];
  EXPECT_EQ(s.verdict, v::VerdictTr::Gecerli) << s.note.value_or("");
  EXPECT_EQ(s.indication, v::Indication::TotalPassed);
  EXPECT_EQ(s.sub_indication, v::SubIndication::None);
  EXPECT_EQ(s.level, v::SignatureLevel::BB);
  EXPECT_TRUE(s.integrity_evaluated);
  EXPECT_TRUE(s.trusted);
  EXPECT_EQ(s.signer_cn, "Deneme Imzaci " + tag);
  EXPECT_EQ(s.issuer_cn, "Deneme Kok " + tag);
  // The expected serial comes from the fixture but goes through the same mask_serial as the
  // report, so this compares the number and does not pin the masked form.
  EXPECT_EQ(s.serial_masked, v::mask_serial(x::openssl_serial_lower(pki)));
  ASSERT_TRUE(s.anchor.has_value());
  EXPECT_EQ(s.anchor->source, dravik_qes_core::trust::AnchorSource::UserAdded);
  // The test root is one of the user's extra roots, and no revocation data travels with these signatures.
  EXPECT_EQ(s.assurance, v::Assurance::UserAnchorRevocationUnchecked);
  EXPECT_EQ(r.overall, v::VerdictTr::Gecerli);
  EXPECT_NE(s.note.value_or("").find(kUserRootSentence), std::string::npos) << s.note.value_or("");
}

// Crosses three keys with four shapes, which makes twelve signatures tagged k0 to k11, each signed
// in a fresh directory.
TEST(XadesVerify, BaselineShapesThroughTheEntry) {
  struct Key {
    const char* key;
    const char* method;
  };
  // The method has to fit the key type: an RSA key cannot sign with an ECDSA method, nor the other
  // way round.
  const Key keys[] = {{"rsa:2048", "rsa-sha256"}, {"ec:P-256", "ecdsa-sha256"}, {"ec:P-384", "ecdsa-sha384"}};
  struct ShapeCase {
    const char* name;
    x::Shape shape;
    bool exclusive;
  };
  const ShapeCase shapes[] = {{"enveloped exclusive", x::Shape::Enveloped, true},
                              {"enveloped inclusive", x::Shape::Enveloped, false},
                              {"enveloping", x::Shape::Enveloping, true},
                              {"ASiC-E detached", x::Shape::AsicDetached, true}};
  int n = 0;
  for (const Key& k : keys) {
    for (const ShapeCase& c : shapes) {
      const std::string tag = "k" + std::to_string(n++);
      SCOPED_TRACE(std::string(k.key) + " " + c.name);
      t::TempDir dir;
      const Signed s = sign(dir, tag, k.key, {.shape = c.shape, .exclusive = c.exclusive, .method = k.method});
      ASSERT_FALSE(s.xml.empty());
      // xmlsec1 has to accept the fixture first, so that a later failure points at our verifier
      // and not at a badly made signature.
      ASSERT_TRUE(x::xmlsec_verifies(dir.path(), s.pki, s.xml));
      // Shapes that hold their content are judged as a bare XML file. The detached one goes on to
      // the container, where its reference can be resolved to an entry.
      if (c.shape != x::Shape::AsicDetached) {
        const v::VerifyReport r = dispatch(s.xml, s.pki.root_der);
        expect_valid_bb(r, s.pki, tag);
        if (c.shape == x::Shape::Enveloping) {
          EXPECT_NE(r.signatures[0].note.value_or("").find("Zozo kapsanan dosya: gömülü içerik (#obj)."),
                    std::string::npos)
              << r.signatures[0].note.value_or("");
        }
        continue;
      }
      // The entry name data.txt has to match the name the signature refers to, which is left to
      // the default in Spec.
      const Bytes zip = t::zip_of(dir.path(), {{"mimetype", "application/vnd.etsi.asic-e+zip"},
                                               {"data.txt", kData},
                                               {"META-INF/signatures.xml", s.xml}});
      ASSERT_FALSE(zip.empty());
      const v::VerifyReport r = v::verify_file_dispatch(zip, std::nullopt, {s.pki.root_der}, now());
      expect_valid_bb(r, s.pki, tag);
      EXPECT_NE(r.signatures[0].note.value_or("").find("Zozo kapsanan dosya: data.txt."), std::string::npos)
          << r.signatures[0].note.value_or("");
      // This sentence stands in the note of the whole report, not in the signature's own: it
      // speaks for the container, here one data file out of one.
      EXPECT_NE(r.note.value_or("").find("ASiC konteyner (XAdES imzası); 1 veri dosyasının tümü imzalı."), std::string::npos);
      // The same signature file on its own, with the data file given beside it: a detached shape this version
      // does not judge outside a container, although xmlsec1 accepts it.
      const v::VerifyReport alone = dispatch(s.xml, s.pki.root_der, kData);
      ASSERT_EQ(alone.signatures.size(), 1u);
      EXPECT_EQ(alone.signatures[0].verdict, v::VerdictTr::Dogrulanamadi);
      EXPECT_EQ(alone.signatures[0].note,
                unsupported("içerik kapsaması yok veya desteklenmeyen/eksik-kapsanan şekil"));
      // The shape is refused before integrity is evaluated, so the verdict does not claim that the
      // data was altered.
      EXPECT_FALSE(alone.signatures[0].integrity_evaluated);
    }
  }
}

// The signature covers data.txt just as in the passing container, yet the extra ek.txt has to pull
// down both the signature's verdict and the overall one. Otherwise a file added after signing
// would look signed.
TEST(XadesVerify, AsicDataFileLeftUnsigned) {
  t::TempDir dir;
  const Signed s = sign(dir, "u", "ec:P-256", {.shape = x::Shape::AsicDetached, .method = "ecdsa-sha256"});
  ASSERT_FALSE(s.xml.empty());
  // This container has no mimetype entry, and the note must still call it ASiC-E.
  const Bytes zip = t::zip_of(dir.path(), {{"data.txt", kData}, {"ek.txt", "imzasız"}, {"META-INF/signatures.xml", s.xml}});
  const v::VerifyReport r = v::verify_file_dispatch(zip, std::nullopt, {s.pki.root_der}, now());
  ASSERT_EQ(r.signatures.size(), 1u);
  EXPECT_EQ(r.signatures[0].verdict, v::VerdictTr::Dogrulanamadi);
  EXPECT_EQ(r.signatures[0].assurance, v::Assurance::NotPassing);
  EXPECT_EQ(r.overall, v::VerdictTr::Dogrulanamadi);
  EXPECT_NE(r.note.value_or("").find("ASiC-E konteynerde İMZASIZ veri dosyası var: ek.txt."), std::string::npos);
}

// The digests and the signature value hold, as xmlsec1 confirms, but no signed property binds the
// certificate to the signature. The outcome is therefore indeterminate, not invalid, even with the
// right root supplied.
TEST(XadesVerify, PlainXmldsigIsNotXades) {
  t::TempDir dir;
  const Signed s = sign(dir, "p", "rsa:2048", {.shape = x::Shape::PlainEnveloped});
  ASSERT_FALSE(s.xml.empty());
  ASSERT_TRUE(x::xmlsec_verifies(dir.path(), s.pki, s.xml));
  const v::VerifyReport r = dispatch(s.xml, s.pki.root_der);
  ASSERT_EQ(r.signatures.size(), 1u);
  const v::SignatureReport& sig = r.signatures[0];
  EXPECT_EQ(sig.verdict, v::VerdictTr::Dogrulanamadi);
  EXPECT_EQ(sig.indication, v::Indication::Indeterminate);
  EXPECT_EQ(sig.sub_indication, v::SubIndication::SigConstraintsFailure);
  // True here, unlike for the refused shapes: the cryptography was carried out and it is the
  // constraints that failed.
  EXPECT_TRUE(sig.integrity_evaluated);
  EXPECT_EQ(sig.signer_cn, "Deneme Imzaci p");
  // No XAdES level is reached (the page shows no level text for it), not "B-B".
  EXPECT_EQ(sig.level, v::SignatureLevel::None);
  EXPECT_EQ(v::enum_name(sig.level), "NONE");
  EXPECT_EQ(sig.serial_masked, v::mask_serial(x::openssl_serial_lower(s.pki)));
  EXPECT_EQ(sig.note,
            "Zozo, XAdES imzalı özelliklerini taşımayan düz bir XML imzası: imzalı imza zamanı bilgisi yok ve "
            "imzalayan sertifikası imzaya bağlı değil.");
}

// Changes the first match only, so text that occurs more than once is edited at its earliest
// place. A missing match is recorded as a failure and the text comes back unchanged; a fatal
// ASSERT cannot be used in a function that returns a value.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Both documents signed by one signer, so every change below is judged against the same trusted root.
struct TwoShapes {
  t::OpensslPki pki;
  std::string enveloped, enveloping;
};

// The signature method is left to the default in Spec, which has to suit the RSA key. Tag c gives
// the signer name "Deneme Imzaci c" that the table test expects.
TwoShapes sign_two(const t::TempDir& dir) {
  TwoShapes out{t::openssl_pki(dir.path(), "c", "rsa:2048"), {}, {}};
  out.enveloped = x::xmlsec_sign(dir.path(), out.pki, x::xades_template({.shape = x::Shape::Enveloped}, out.pki.leaf_der));
  out.enveloping =
      x::xmlsec_sign(dir.path(), out.pki, x::xades_template({.shape = x::Shape::Enveloping}, out.pki.leaf_der));
  return out;
}

// Cuts from the opening tag through the first closing tag, whose length is the 12 that is added.
// It needs a document that holds this Object with no other nested in it; without the opening tag,
// substr throws.
std::string object_obj(const std::string& xml) {
  const auto from = xml.find("<ds:Object Id=\"obj\">");
  const auto to = xml.find("</ds:Object>", from);
  return xml.substr(from, to + 12 - from);
}

TEST(XadesVerify, ChangesToASignedFile) {
  t::TempDir dir;
  const TwoShapes s = sign_two(dir);
  ASSERT_FALSE(s.enveloped.empty());
  ASSERT_FALSE(s.enveloping.empty());
  // Both originals have to pass with xmlsec1, or its rejections of the changed files would prove
  // nothing.
  ASSERT_TRUE(x::xmlsec_verifies(dir.path(), s.pki, s.enveloped));
  ASSERT_TRUE(x::xmlsec_verifies(dir.path(), s.pki, s.enveloping));
  const std::string& env = s.enveloped;
  const std::string& envl = s.enveloping;
  // This text and doc_transforms have to match the signed file character for character. If the
  // template is written differently, replaced reports the missing text.
  const std::string exc_c14n = "<ds:CanonicalizationMethod Algorithm=\"" + x::kExc + "\"/>";
  const std::string doc_transforms =
      "<ds:Transform Algorithm=\"" + x::kEnveloped + "\"/><ds:Transform Algorithm=\"" + x::kExc + "\"/>";
  const std::string signature_value = "<ds:SignatureValue>";
  std::string value_changed = env;
  // Points at the fifth character of the base64 value, far from the padding at its end. Writing A,
  // or B where A already stands, guarantees a change and keeps the text valid base64.
  const std::size_t at = value_changed.find(signature_value) + signature_value.size() + 4;
  value_changed[at] = value_changed[at] == 'A' ? 'B' : 'A';
  // The enveloped Object taken out of the signature and placed beside it under a new root.
  const std::string obj = object_obj(envl);
  std::string without_obj = replaced(envl, obj, "");
  // Drops whatever stands before the signature, such as an XML declaration, which may not appear
  // inside the new root.
  without_obj = without_obj.substr(without_obj.find("<ds:Signature"));
  // The cut-out Object uses the ds prefix that its former parent declared, so the new root has to
  // declare it. The reference #obj still finds one element, but no longer inside the signature.
  const std::string moved = "<w xmlns:ds=\"" + x::kDs + "\">" + without_obj + obj + "</w>";

  // The answer expected from xmlsec1. Either leaves it unasked, for rows where its answer is not
  // part of the test.
  enum class Peer { Rejects, Accepts, Either };
  struct Case {
    const char* name;
    std::string xml;
    v::VerdictTr verdict;
    v::SubIndication sub;
    std::string note;
    Peer xmlsec;
  };
  // G stands for a signature that was evaluated and found broken, D for one refused without
  // evaluation.
  const auto G = v::VerdictTr::Gecersiz;
  const auto D = v::VerdictTr::Dogrulanamadi;
  const auto none = v::SubIndication::None;
  // The first four rows break a digest or the signature value; the rest are refused for their
  // form. Some of those, such as the XPath row and the one with two canonicalizations, also alter
  // SignedInfo and would fail the signature check, so expecting D and not G fixes the order: form
  // comes before cryptography. In the duplicated ID row a forged Object is put in front of the
  // real one, and both answer to #obj; the verifier must refuse and not pick one.
  const std::vector<Case> cases = {
      {"signed content changed", replaced(env, "İçerik", "Içerik"), G, v::SubIndication::HashFailure,
       std::string(kHashNote), Peer::Rejects},
      {"signed content changed by white space", replaced(env, "</veri>\n", "</veri>\n\n"), G,
       v::SubIndication::HashFailure, std::string(kHashNote), Peer::Rejects},
      {"SignedInfo changed by white space", replaced(env, "<ds:SignedInfo>", "<ds:SignedInfo>\n"), G,
       v::SubIndication::SigCryptoFailure, std::string(kCryptoNote), Peer::Rejects},
      {"SignatureValue changed", value_changed, G, v::SubIndication::SigCryptoFailure, std::string(kCryptoNote),
       Peer::Rejects},
      {"signed element moved out of the signature", moved, D, none,
       unsupported("#id hedefi bu imzanın kendi ds:Object'i değil"), Peer::Either},
      {"duplicated ID", replaced(envl, "<ds:Object Id=\"obj\">",
                "<ds:Object Id=\"obj\"><icerik xmlns=\"urn:belge\">Sahte</icerik></ds:Object><ds:Object Id=\"obj\">"), D,
       none, unsupported("#obj tek bir elemana çözülmüyor (2 eşleşme); XSW koruması gereği doğrulanmadı"),
       Peer::Either},
      {"reference to a second element with the same ID",
       replaced(envl, "</ds:Signature>", "<ds:Object><sahte Id=\"sp\"/></ds:Object></ds:Signature>"), D, none,
       unsupported("#sp tek bir elemana çözülmüyor (2 eşleşme); XSW koruması gereği doğrulanmadı"), Peer::Either},
      {"XPath transform",
       replaced(env, doc_transforms,
                doc_transforms + "<ds:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\">"
                                 "<ds:XPath>not(self::x)</ds:XPath></ds:Transform>"),
       D, none, unsupported("Transform: http://www.w3.org/TR/1999/REC-xpath-19991116"), Peer::Rejects},
      {"XSLT transform",
       replaced(env, doc_transforms, doc_transforms + "<ds:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xslt-19991116\"/>"),
       D, none, unsupported("Transform: http://www.w3.org/TR/1999/REC-xslt-19991116"), Peer::Rejects},
      {"XPointer reference", replaced(envl, "URI=\"#obj\"", "URI=\"#xpointer(id('obj'))\""), D, none,
       unsupported("XPointer referansı desteklenmiyor"), Peer::Rejects},
      {"enveloped transform on a root signature",
       replaced(envl, "<ds:Reference URI=\"#obj\">",
                "<ds:Reference URI=\"\"><ds:Transforms><ds:Transform Algorithm=\"" + x::kEnveloped +
                    "\"/></ds:Transforms><ds:DigestMethod Algorithm=\"" + x::kSha256 +
                    "\"/><ds:DigestValue>AAAA</ds:DigestValue></ds:Reference><ds:Reference URI=\"#obj\">"),
       D, none, unsupported("kök imzada enveloped URI=\"\" boş küme seçer"), Peer::Rejects},
      {"InclusiveNamespaces",
       replaced(env, exc_c14n,
                "<ds:CanonicalizationMethod Algorithm=\"" + x::kExc +
                    "\"><ec:InclusiveNamespaces xmlns:ec=\"" + x::kExc + "\" PrefixList=\"ds\"/></ds:CanonicalizationMethod>"),
       D, none, unsupported("exc-c14n InclusiveNamespaces"), Peer::Either},
      {"two canonicalizations", replaced(env, doc_transforms, doc_transforms + "<ds:Transform Algorithm=\"" + x::kExc + "\"/>"),
       D, none, unsupported("birden çok c14n dönüşümü"), Peer::Rejects},
      {"uncovered second content Object",
       replaced(envl, "</ds:Signature>", "<ds:Object><icerik xmlns=\"urn:belge\">ek</icerik></ds:Object></ds:Signature>"),
       D, none, unsupported("içerik kapsaması yok veya desteklenmeyen/eksik-kapsanan şekil"), Peer::Either},
      {"DTD internal subset", replaced(env, "<belge ", "<!DOCTYPE belge [<!ENTITY e \"x\">]>\n<belge "), D, none,
       unsupported("DTD iç alt kümesi desteklenmiyor"), Peer::Either},
      {"outer PI with a whole-document reference", replaced(env, "<belge ", "<?isle veri?>\n<belge "), D, none,
       unsupported("belge düzeyi işlem yönergesi desteklenmiyor"), Peer::Rejects},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const v::VerifyReport r = dispatch(c.xml, s.pki.root_der);
    ASSERT_EQ(r.signatures.size(), 1u) << r.note.value_or("");
    const v::SignatureReport& sig = r.signatures[0];
    EXPECT_EQ(sig.verdict, c.verdict);
    EXPECT_EQ(sig.sub_indication, c.sub);
    EXPECT_EQ(sig.note, c.note);
    // The table holds only G and D, so this demands both that broken signatures were evaluated and
    // that refused ones were not.
    EXPECT_EQ(sig.integrity_evaluated, c.verdict == G);
    // The right root is supplied for each row, yet neither a broken nor a refused signature may be
    // reported as trusted.
    EXPECT_FALSE(sig.trusted);
    if (c.verdict == G) {
      // The signer is still named, from the certificate the signed properties bind.
      EXPECT_EQ(sig.signer_cn, "Deneme Imzaci c");
    }
    if (c.xmlsec != Peer::Either) {
      EXPECT_EQ(x::xmlsec_verifies(dir.path(), s.pki, c.xml), c.xmlsec == Peer::Accepts);
    }
  }
}

// Canonicalization without comments removes them before hashing, so "İçe<!-- araya -->rik" gives
// the same bytes as "İçerik". White space is kept, which is why the added line breaks in the test
// above do break the signature.
TEST(XadesVerify, CommentsChangeNoVerdict) {
  t::TempDir dir;
  const TwoShapes s = sign_two(dir);
  ASSERT_FALSE(s.enveloped.empty());
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"comment splitting signed text", replaced(s.enveloped, "İçerik", "İçe<!-- araya -->rik")},
      {"comment between signed elements", replaced(s.enveloped, "</veri>", "</veri><!-- not -->")},
      {"comment inside SignedInfo", replaced(s.enveloped, "<ds:SignedInfo>", "<ds:SignedInfo><!-- not -->")},
      {"comment inside the enveloping Object", replaced(s.enveloping, "Zarf", "Za<!-- x -->rf")},
  };
  for (const auto& [name, xml] : cases) {
    SCOPED_TRACE(name);
    // The peer has to agree that the file is still valid, so that accepting it is not a leniency
    // of our verifier alone.
    EXPECT_TRUE(x::xmlsec_verifies(dir.path(), s.pki, xml));
    const v::VerifyReport r = dispatch(xml, s.pki.root_der);
    ASSERT_EQ(r.signatures.size(), 1u);
    EXPECT_EQ(r.signatures[0].verdict, v::VerdictTr::Gecerli) << r.signatures[0].note.value_or("");
  }
}

}  // namespace
