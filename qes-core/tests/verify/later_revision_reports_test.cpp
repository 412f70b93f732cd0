// What the reports say of the revisions after each signature: a document timestamp reports its own, a later
// signature or timestamp covers what came before only when it verifies and binds its bytes, and a signed revision
// that clobbers an object the earlier one showed elsewhere (pyHanko's test files) is a change.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/pades_fixtures.h"
#include "support/temp_dir.h"
#include "verify/dispatch.h"
#include "verify/signed_pdf_builder.h"
#include "verify/tsa_token_builder.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
using Bytes = std::vector<std::uint8_t>;
using PSR = v::PostSignRevision;

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

v::VerifyReport verify(const std::string& file, const std::vector<Bytes>& roots = {}) {
  return v::verify_file_dispatch(t::to_bytes(file), std::nullopt, roots, now());
}

// `modified` by signature: changed after signing; by default exactly when the revision is an unmanaged change.
void expect_revisions(const v::VerifyReport& r, const std::vector<PSR>& revisions, const std::string& what,
                      std::vector<bool> modified = {}) {
  ASSERT_EQ(r.signatures.size(), revisions.size()) << what;
  for (std::size_t i = 0; i < revisions.size(); ++i) {
    const bool changed = i < modified.size() ? modified[i] : revisions[i] == PSR::UnmanagedChange;
    EXPECT_EQ(r.signatures[i].post_sign_revision, revisions[i]) << what << ", signature " << i;
    EXPECT_EQ(r.signatures[i].modified_after_signing, changed) << what << ", signature " << i;
  }
}

TEST(LaterRevisionReports, PyHankoFilesWhoseFormUpdateClobbersAnObjectShownElsewhere) {
  const std::string dir = std::string(DRAVIK_SOURCE_DIR) + "/qes-core/tests/verify/fixtures/pyhanko/";
  struct Case {
    const char* file;
    PSR first;
  };
  const std::vector<Case> cases = {
      // The old appearance dictionary of the field the second signature fills is also named by the trailer.
      {"form-update-ap-indirect-sneaky-trailer.pdf", PSR::UnmanagedChange},
      // ... by the catalog.
      {"form-update-no-override-appearance-stream-ap-indirect-sneaky.pdf", PSR::UnmanagedChange},
      // The same update where nothing else names it: signing a prepared field.
      {"form-update-no-override-appearance-stream-ap-indirect.pdf", PSR::None},
  };
  for (const Case& c : cases) {
    const v::VerifyReport r = verify(t::read_file(dir + c.file));
    expect_revisions(r, {c.first, PSR::None}, c.file);
    ASSERT_EQ(r.signatures.size(), 2u);
    // Both values verify over their bytes: the first one's state comes from the revision alone.
    EXPECT_TRUE(r.signatures[0].verifies_and_binds) << c.file;
    EXPECT_TRUE(r.signatures[1].verifies_and_binds) << c.file;
  }
}

TEST(LaterRevisionReports, CoversThatVerifyAndBindAndTimestampsOwnStates) {
  t::TempDir dir;
  const t::TsaPki tsa = t::make_tsa_pki(dir.path(), "rev");
  const std::string content = t::stream_object("", "BT /F1 24 Tf 72 720 Td (Degisti) Tj ET");
  // The next sign() writes `value(covered bytes' file, openssl's CMS)`.
  using Value = std::function<std::string(t::SignedPdf&, const std::filesystem::path&, const std::string&)>;
  const Value token = [&](t::SignedPdf&, const std::filesystem::path& covered, const std::string&) {
    return t::to_string(t::openssl_ts_token(dir.path(), tsa, covered));
  };
  // A value over other bytes than those covered.
  const Value elsewhere_token = [&](t::SignedPdf&, const std::filesystem::path& covered, const std::string&) {
    const auto other = t::put_file(dir.path(), "other.bin", t::read_file(covered) + "baska");
    return t::to_string(t::openssl_ts_token(dir.path(), tsa, other));
  };
  const Value zeros = [](t::SignedPdf&, const std::filesystem::path&, const std::string&) {
    return std::string(16, '\0');
  };
  const Value cms_elsewhere = [](t::SignedPdf& p, const std::filesystem::path&, const std::string&) {
    // openssl's CMS over the file as it was before this revision.
    t::put_file(p.path(""), "before.bin", "baska baytlar");
    const std::string cmd = "cd '" + p.path("").string() +
                            "' && openssl cms -sign -binary -cades -in before.bin -signer s.pem -inkey s.key "
                            "-outform DER -out other.der 2>/dev/null";
    return std::system(cmd.c_str()) == 0 ? t::read_file(p.path("other.der")) : std::string();
  };
  enum class Kind { Sign, Timestamp, Change };
  struct Step {
    Kind kind;
    std::optional<Value> value;  // openssl's own CMS when not set
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<PSR> revisions;
    std::vector<bool> modified = {};
  };
  const Step sign{Kind::Sign, {}};
  const Step stamp{Kind::Timestamp, token};
  const Step change{Kind::Change, {}};
  const std::vector<Case> cases = {
      {"a document timestamp", {sign, stamp}, {PSR::None, PSR::None}},
      {"a document timestamp, then the page changed", {sign, stamp, change}, {PSR::UnmanagedChange, PSR::UnmanagedChange}},
      {"a co-signature, then the page changed", {sign, sign, change}, {PSR::UnmanagedChange, PSR::UnmanagedChange}},
      // The timestamp itself reads as changed after it: its imprint is not of its bytes.
      {"a document timestamp whose imprint is of other bytes",
       {sign, {Kind::Timestamp, elsewhere_token}},
       {PSR::UnmanagedChange, PSR::None},
       {true, true}},
      {"a co-signature whose value is all zeros", {sign, {Kind::Sign, zeros}}, {PSR::UnmanagedChange, PSR::None}},
      {"a co-signature over other bytes", {sign, {Kind::Sign, cms_elsewhere}}, {PSR::UnmanagedChange, PSR::None}},
      {"two document timestamps, the second over other bytes",
       {sign, stamp, {Kind::Timestamp, elsewhere_token}},
       {PSR::UnmanagedChange, PSR::UnmanagedChange, PSR::None},
       {true, true, true}},
  };
  for (const Case& c : cases) {
    t::TempDir work;
    t::SignedPdf pdf(work.path());
    ASSERT_TRUE(pdf.ok());
    for (const Step& s : c.steps) {
      if (s.kind == Kind::Change) {
        pdf.append_revision({{4, content}});
        continue;
      }
      pdf.value_hook = nullptr;
      if (s.value) {
        pdf.value_hook = [&pdf, value = *s.value](const std::filesystem::path& covered, const std::string& der) {
          return value(pdf, covered, der);
        };
      }
      ASSERT_TRUE(pdf.sign(s.kind == Kind::Timestamp)) << c.what;
    }
    expect_revisions(verify(pdf.bytes(), {t::to_bytes(pdf.root_der()), tsa.root.der}), c.revisions, c.what, c.modified);
  }
}

}  // namespace
