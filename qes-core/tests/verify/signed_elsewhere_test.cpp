// Files signed the way other tools sign them, through the one verification entry: ASiC-E CAdES containers with
// one data file are refused rather than misread as ASiC-S, a detached XAdES data reference without a URI takes
// the chosen file, CMS in BER and CMS holding a PDF are read as CMS, a CMS file cut short is an unreadable
// signature, a PDF whose signature dictionary yields no signature says so (beside a signature that was read
// too), and a small XML document is never "too large"; each broken twin keeps its failing verdict.
#include <gtest/gtest.h>

#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "verify/dispatch.h"
#include "verify/signed_elsewhere_fixture.h"
#include "verify/sniff.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
namespace e = dravik_test::elsewhere;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

v::VerifyReport verify(const e::Case& c, const std::vector<std::vector<std::uint8_t>>& roots) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  if (c.content) return v::verify_file_dispatch(bytes_of(c.file), bytes_of(*c.content), roots, now);
  return v::verify_file_dispatch(bytes_of(c.file), std::nullopt, roots, now);
}

class SignedElsewhere : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new t::TempDir();
    fixtures_ = new e::Fixtures(e::make_signed_elsewhere(dir_->path()));
  }
  static void TearDownTestSuite() {
    delete fixtures_;
    delete dir_;
  }
  static const e::Case& find(const std::string& name) {
    for (const e::Case& c : fixtures_->cases) {
      if (c.name == name) return c;
    }
    ADD_FAILURE() << "no case " << name;
    return fixtures_->cases.front();
  }
  static std::vector<std::vector<std::uint8_t>> roots() {
    std::vector<std::vector<std::uint8_t>> out;
    for (const e::Root& r : fixtures_->roots) out.push_back(r.der);
    return out;
  }

  static t::TempDir* dir_;
  static e::Fixtures* fixtures_;
};

t::TempDir* SignedElsewhere::dir_ = nullptr;
e::Fixtures* SignedElsewhere::fixtures_ = nullptr;

TEST_F(SignedElsewhere, EveryClassGetsItsSoundAnswer) {
  ASSERT_GE(fixtures_->cases.size(), 25u);
  for (const e::Case& c : fixtures_->cases) e::expect_answer(verify(c, roots()), c);
}

// What the desktop side asks before it verifies: a detached CMS signature, in BER as in DER, makes it ask for the
// signed file; a signature holding its content, a PDF among them, does not.
TEST_F(SignedElsewhere, DetachedSignaturesAreFoundInBer) {
  struct Row {
    const char* name;
    v::InputKind kind;
    bool detached;
  };
  const Row rows[] = {
      {"ber detached alone", v::InputKind::Cms, true},    {"ber attached", v::InputKind::Cms, false},
      {"ber attached in pem", v::InputKind::Cms, false},  {"p7m holding a pdf", v::InputKind::Cms, false},
      {"ber p7m holding a pdf", v::InputKind::Cms, false}, {"signed pdf", v::InputKind::Pdf, false},
      {"policy with six Signature elements", v::InputKind::Xml, false},
      {"asic-e, one data file", v::InputKind::Zip, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const e::Case& c = find(r.name);
    EXPECT_EQ(v::sniff_input_kind(c.file), r.kind);
    EXPECT_EQ(v::is_cms_signature_file(c.file), r.detached);
  }
  // Bytes after the element are not part of it, in BER as in DER.
  EXPECT_EQ(v::sniff_input_kind(find("ber detached alone").file + "çöp"), v::InputKind::Cms);
  // A SignedData cut short, in BER as in DER, is a damaged signature: CMS, but no detached one to ask the
  // signed file for. Other bytes after a SEQUENCE header are no CMS.
  for (const char* name : {"ber attached", "p7m holding a pdf", "ber p7m holding a pdf"}) {
    EXPECT_EQ(v::sniff_input_kind(find(name).file.substr(0, 200)), v::InputKind::Cms) << name;
    EXPECT_FALSE(v::is_cms_signature_file(find(name).file.substr(0, 200))) << name;
  }
  const std::string signed_data_oid("\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02", 9);
  const auto other_type = [&](const char* name, char last) {
    std::string cut = find(name).file.substr(0, 200);
    const std::size_t at = cut.find(signed_data_oid);
    EXPECT_LT(at, 8u) << name;
    if (at < 8) cut[at + 8] = last;
    return cut;
  };
  EXPECT_EQ(v::sniff_input_kind(other_type("ber attached", 0x01)), v::InputKind::Unknown);  // id-data
  // id-envelopedData: the PDF marker inside decides.
  EXPECT_EQ(v::sniff_input_kind(other_type("p7m holding a pdf", 0x03)), v::InputKind::Pdf);
}

// The BER readings give what the DER form of the same signature gives: openssl re-encodes the attached BER file
// as DER, and both verify alike.
TEST_F(SignedElsewhere, BerAndItsDerFormAgree) {
  const e::Case& ber = find("ber attached");
  t::write_file(dir_->path() / "ber.p7m", ber.file);
  const auto der = t::run_command({"openssl", "cms", "-cmsout", "-inform", "DER", "-in",
                                   (dir_->path() / "ber.p7m").string(), "-outform", "DER"});
  ASSERT_EQ(der.exit_code, 0);
  ASSERT_NE(der.out.substr(0, 2), std::string("\x30\x80", 2));
  const v::VerifyReport from_ber = verify(ber, roots());
  const v::VerifyReport from_der = verify(e::Case{"der", der.out, std::nullopt, {}}, roots());
  ASSERT_EQ(from_ber.signatures.size(), 1u);
  ASSERT_EQ(from_der.signatures.size(), 1u);
  EXPECT_EQ(from_ber.signatures[0].verdict, from_der.signatures[0].verdict);
  EXPECT_EQ(from_ber.signatures[0].signer_cn, from_der.signatures[0].signer_cn);
  EXPECT_EQ(from_ber.signatures[0].level, from_der.signatures[0].level);
  EXPECT_EQ(from_ber.signatures[0].note, from_der.signatures[0].note);
}

}  // namespace
