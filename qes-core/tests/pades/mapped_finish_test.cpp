// The engine over a mapped file from prepare to the published file: the same bytes as the in-memory road
// (kernel copy or buffered fallback), a B-T file with the kit TSA that verifies, and an input changed by
// someone else at any step (also truncated under the mapping before it is read) refused without a crash,
// with the target kept and no temporary file left.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <thread>

#include <openssl/evp.h>

#include "app_dirs/mapped_input.h"
#include "app_dirs/range_copy.h"
#include "cms/ess_cert.h"
#include "kit/tsa_server.h"
#include "pades/finish.h"
#include "pades/input_digests.h"
#include "pades/mapped_sign.h"
#include "pades/signer_key.h"
#include "pades/tsa_client.h"
#include "pades_test_support.h"
#include "support/input_changes.h"
#include "support/temp_dir.h"
#include "verify/dispatch.h"

namespace {

using namespace dravik_qes_core;
using namespace pades_test;
using dravik_test::read_file;
using dravik_test::TempDir;
using dravik_test::TestKey;
using dravik_test::write_file;
namespace fs = std::filesystem;
using Kind = pades::MappedSignError::Kind;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::uint8_t> card(const dravik_test::TestSigner& signer, const pades::PreparedPdf& p) {
  return dravik_test::sign_digest(signer.key.get(), x509::digest_for_key_kind(p.key_kind, p.signed_attrs));
}

const dravik_test::TestSigner& rsa_signer() {
  static const dravik_test::TestSigner s = dravik_test::make_signer(TestKey::Rsa2048);
  return s;
}

// RSA PKCS#1 v1.5 is deterministic: the mapped road must write exactly the in-memory road's file.
TEST(MappedFinish, SameFileAsTheInMemoryRoad) {
  const auto& signer = rsa_signer();
  enum class Finish { Plain, TimestampNotAsked, TimestampNoAuthority };
  struct Row {
    const char* name;
    Finish finish;
    bool visible;
    bool buffered_copy;
  };
  const Row rows[] = {
      {"plain, invisible", Finish::Plain, false, false},
      {"plain, visible", Finish::Plain, true, false},
      {"plain, buffered copy", Finish::Plain, true, true},
      {"timestamp not asked", Finish::TimestampNotAsked, false, false},
      {"timestamp asked, no authority", Finish::TimestampNoAuthority, true, false},
  };
  const std::string input = dravik_test::one_page_pdf();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto app = r.visible ? visible_appearance() : invisible_appearance();
    const bool timestamped = r.finish == Finish::TimestampNoAuthority;
    auto memory_prepared =
        pades::pades_prepare(input, invisible_placement(), app, signer.cert_der, {signer.ca_der}, test_time(), timestamped);
    ASSERT_TRUE(memory_prepared);
    const auto sig = card(signer, *memory_prepared);
    std::string expected;
    if (r.finish == Finish::Plain) {
      auto done = pades::pades_finish(*memory_prepared, sig);
      ASSERT_TRUE(done) << done.error().display();
      expected = std::move(*done);
    } else {
      auto done = pades::timestamp_finish(*memory_prepared, sig, timestamped, std::nullopt);
      ASSERT_TRUE(done) << done.error().display();
      expected = std::move(done->pdf);
    }

    TempDir t;
    write_file(t / "in.pdf", input);
    auto m = pades::pades_prepare_mapped(t / "in.pdf", invisible_placement(), app, signer.cert_der, {signer.ca_der},
                                         test_time(), timestamped);
    ASSERT_TRUE(m) << m.error().display();
    EXPECT_EQ(m->tail_from, input.size());
    EXPECT_EQ(m->prepared.signed_attrs, memory_prepared->signed_attrs);
    EXPECT_EQ(m->prepared.byte_range, memory_prepared->byte_range);
    // Only the revision is held in memory.
    EXPECT_EQ(m->prepared.pdf.size(), memory_prepared->pdf.size() - input.size());
    int buffered_calls = 0;
    pades::MappedFinishOptions options;
    if (r.buffered_copy) {
      options.publish.copy = [&](int in_fd, int out_fd, std::uint64_t len) {
        ++buffered_calls;
        return app_dirs::copy_range_buffered(in_fd, out_fd, len);
      };
    }
    if (r.finish == Finish::Plain) {
      auto done = pades::pades_finish_mapped(*m, card(signer, m->prepared), t / "out.pdf", options);
      ASSERT_TRUE(done) << done.error().display();
    } else {
      auto done = pades::timestamp_finish_mapped(*m, card(signer, m->prepared), timestamped, std::nullopt,
                                                 t / "out.pdf", options);
      ASSERT_TRUE(done) << done.error().display();
      EXPECT_FALSE(done->timestamp_embedded);
      EXPECT_EQ(done->degradation, timestamped ? std::optional(pades::TimestampDegradation::NoTsaConfigured)
                                               : std::nullopt);
    }
    EXPECT_EQ(buffered_calls, r.buffered_copy ? 1 : 0);
    EXPECT_EQ(read_file(t / "out.pdf"), expected);
    EXPECT_EQ(read_file(t / "in.pdf"), input);
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"in.pdf", "out.pdf"}));
  }
}

// A signer known only by reference (the certificate comes back with the signature value): the mapped
// prepare gives the in-memory road's revision, and once the certificate is set the same signed file.
TEST(MappedFinish, SignerReferenceGivesTheInMemoryRoadsFile) {
  const auto& signer = rsa_signer();
  auto ess = cms::ess_cert_ids_for_signer(signer.cert_der);
  ASSERT_TRUE(ess);
  pades::SignerReference ref;
  ref.issuer_der = (*ess)[0].issuer_serial->directory_names[0];
  ref.serial = (*ess)[0].issuer_serial->serial_number;
  std::copy((*ess)[0].cert_hash.begin(), (*ess)[0].cert_hash.end(), ref.cert_sha256.begin());
  ref.key_kind = pades::KeyKind::Rsa;
  const std::string input = dravik_test::one_page_pdf();
  for (const bool visible : {false, true}) {
    SCOPED_TRACE(visible ? "visible" : "invisible");
    const auto app = visible ? visible_appearance() : invisible_appearance();
    auto memory = pades::pades_prepare_for_signer_ref(input, invisible_placement(), app, ref, test_time(), false);
    ASSERT_TRUE(memory) << memory.error().display();
    pades::PreparedPdf whole;
    whole.pdf = memory->pdf;
    whole.signed_attrs = memory->signed_attrs;
    whole.signer_cert = signer.cert_der;
    whole.chain = {signer.ca_der};
    whole.baseline = memory->baseline;
    whole.byte_range = memory->byte_range;
    whole.contents_offset = memory->contents_offset;
    whole.contents_len = memory->contents_len;
    whole.signed_attrs_sha256 = memory->signed_attrs_sha256;
    whole.key_kind = memory->key_kind;
    const auto sig = card(signer, whole);
    auto expected = pades::pades_finish(whole, sig);
    ASSERT_TRUE(expected) << expected.error().display();

    TempDir t;
    write_file(t / "in.pdf", input);
    auto in = app_dirs::MappedInput::open(t / "in.pdf");
    ASSERT_TRUE(in);
    auto m = pades::pades_prepare_mapped_for_signer_ref(std::move(*in), invisible_placement(), app, ref, test_time(),
                                                        false);
    ASSERT_TRUE(m) << m.error().display();
    EXPECT_EQ(m->ess_cert_id, memory->ess_cert_id);
    EXPECT_EQ(m->mapped.tail_from, input.size());
    EXPECT_EQ(input + m->mapped.prepared.pdf, memory->pdf);
    EXPECT_EQ(m->mapped.prepared.signed_attrs, memory->signed_attrs);
    EXPECT_EQ(m->mapped.prepared.byte_range, memory->byte_range);
    EXPECT_EQ(m->mapped.prepared.contents_offset, memory->contents_offset);
    EXPECT_TRUE(m->mapped.prepared.signer_cert.empty());
    m->mapped.prepared.signer_cert = signer.cert_der;
    m->mapped.prepared.chain = {signer.ca_der};
    auto done = pades::pades_finish_mapped(m->mapped, sig, t / "out.pdf");
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(read_file(t / "out.pdf"), *expected);
  }
  // A bad reference is refused before the file is read, with the in-memory road's error.
  TempDir t;
  write_file(t / "in.pdf", input);
  auto bad = ref;
  bad.serial = std::vector<std::uint8_t>(21, 0x01);
  auto in = app_dirs::MappedInput::open(t / "in.pdf");
  ASSERT_TRUE(in);
  auto refused = pades::pades_prepare_mapped_for_signer_ref(std::move(*in), invisible_placement(),
                                                            invisible_appearance(), bad, test_time(), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::Engine);
  EXPECT_EQ(refused.error().engine, pades::PadesError::cms("signer ref serial: bad length"));
  // A file changed since it was opened is refused as such.
  in = app_dirs::MappedInput::open(t / "in.pdf");
  ASSERT_TRUE(in);
  fs::resize_file(t / "in.pdf", input.size() + 1);
  auto changed = pades::pades_prepare_mapped_for_signer_ref(std::move(*in), invisible_placement(),
                                                            invisible_appearance(), ref, test_time(), false);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind, Kind::DocumentChanged);
}

// An input on another file system (tmpfs at /dev/shm, the target on the test folder's): the kernel refuses
// copy_file_range across file systems, so the copy goes through the buffered fallback, with the same bytes.
TEST(MappedFinish, InputOnAnotherFileSystemSignsThroughTheFallback) {
  TempDir t;
  struct stat shm {}, here {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(t.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  const auto& signer = rsa_signer();
  const std::string input = dravik_test::one_page_pdf();
  const fs::path in = fs::path("/dev/shm") / ("dravik-mapped-finish-" + std::to_string(::getpid()) + ".pdf");
  struct Remove {
    fs::path p;
    ~Remove() { fs::remove(p); }
  } remove{in};
  write_file(in, input);
  auto memory = pades::pades_prepare(input, invisible_placement(), visible_appearance(), signer.cert_der,
                                     {signer.ca_der}, test_time(), false);
  ASSERT_TRUE(memory);
  auto expected = pades::pades_finish(*memory, card(signer, *memory));
  ASSERT_TRUE(expected);
  auto m = pades::pades_prepare_mapped(in, invisible_placement(), visible_appearance(), signer.cert_der,
                                       {signer.ca_der}, test_time(), false);
  ASSERT_TRUE(m) << m.error().display();
  ASSERT_TRUE(pades::pades_finish_mapped(*m, card(signer, m->prepared), t / "out.pdf"));
  EXPECT_EQ(read_file(t / "out.pdf"), *expected);
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"out.pdf"}));
}

// B-T over a mapped file with the kit TSA: the token is in, and the project's verifier and pdfsig accept it.
TEST(MappedFinish, TimestampedFileFromTheKitTsaVerifies) {
  const auto& signer = rsa_signer();
  const dravik_test::TsaIdentity id = dravik_test::make_tsa_identity();
  dravik_test::KitTsa tsa(id);
  pades::HttpTsaRequester requester;
  requester.host = "127.0.0.1";
  requester.port = tsa.port();
  requester.path = "/ts";
  requester.anchors = {id.root.der};
  TempDir t;
  write_file(t / "in.pdf", dravik_test::one_page_pdf());
  auto m = pades::pades_prepare_mapped(t / "in.pdf", invisible_placement(), visible_appearance(), signer.cert_der,
                                       {signer.ca_der}, test_time(), true);
  ASSERT_TRUE(m) << m.error().display();
  auto done = pades::timestamp_finish_mapped(*m, card(signer, m->prepared), true,
                                             pades::TsaRequesterSet{&requester, nullptr, true}, t / "out.pdf");
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_TRUE(done->timestamp_embedded);
  EXPECT_FALSE(done->degradation);
  EXPECT_EQ(tsa.requests().size(), 1u);
  const std::string out = read_file(t / "out.pdf");
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  const auto r = verify::verify_file_dispatch(dravik_test::to_bytes(out), std::nullopt, {signer.ca_der, id.root.der}, now);
  ASSERT_EQ(r.signatures.size(), 1u);
  EXPECT_EQ(r.signatures[0].verdict, verify::VerdictTr::Gecerli) << r.signatures[0].note.value_or("");
  EXPECT_EQ(r.signatures[0].level, verify::SignatureLevel::BT);
  ASSERT_TRUE(r.signatures[0].timestamp);
  EXPECT_EQ(r.signatures[0].timestamp->status, verify::TimestampStatus::Trusted);
  EXPECT_NE(dravik_test::run_with_deadline({"pdfsig", "-nocert", "-no-ocsp", (t / "out.pdf").string()})
                .out.find("Signature is Valid"),
            std::string::npos);
}

// The input is shrunk under its mapping before prepare reads it: no crash, the read is marked, and the
// prepare refuses the file as changed.
TEST(MappedFinish, InputTruncatedUnderTheMappingIsRefusedWithoutACrash) {
  const auto& signer = rsa_signer();
  // Large enough that the prepare's reads run pages past any new end.
  std::string input = dravik_test::one_page_pdf();
  ASSERT_NE(input.rfind("startxref"), std::string::npos);
  input.insert(input.rfind("startxref"), "%" + std::string(64 * 1024, 'p') + "\n");
  for (const std::uint64_t keep : {std::uint64_t{0}, std::uint64_t{9}, std::uint64_t{5000}}) {
    SCOPED_TRACE(keep);
    TempDir t;
    write_file(t / "in.pdf", input);
    auto in = app_dirs::MappedInput::open(t / "in.pdf");
    ASSERT_TRUE(in);
    fs::resize_file(t / "in.pdf", keep);
    // The engine's read itself, past the check that runs before it.
    auto kind = pades::pades_signer_key_kind(signer.cert_der);
    auto ess = cms::ess_cert_ids_for_signer(signer.cert_der);
    ASSERT_TRUE(kind);
    ASSERT_TRUE(ess);
    (void)pades::pades_prepare_core_view(in->bytes(), invisible_placement(), invisible_appearance(), *kind, *ess,
                                         test_time(), false);
    EXPECT_TRUE(in->faulted());
    auto m = pades::pades_prepare_mapped(std::move(*in), invisible_placement(), invisible_appearance(),
                                         signer.cert_der, {signer.ca_der}, test_time(), false);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().kind, Kind::DocumentChanged) << m.error().display();
  }
}

// Another thread changes the input between prepare and finish, or at a phase of the publish: refused as
// changed, an earlier target kept, no temporary file left, and no token asked for a changed file.
TEST(MappedFinish, InputChangedAfterPrepareIsRefused) {
  const auto& signer = rsa_signer();
  const std::vector<dravik_test::InputChange> changes = dravik_test::input_changes_in_place();
  const dravik_test::TsaIdentity id = dravik_test::make_tsa_identity();
  dravik_test::KitTsa tsa(id);
  pades::HttpTsaRequester requester;
  requester.host = "127.0.0.1";
  requester.port = tsa.port();
  requester.path = "/ts";
  requester.anchors = {id.root.der};
  enum class When { BeforeFinish, AfterCopy, BeforeRename };
  for (const When when : {When::BeforeFinish, When::AfterCopy, When::BeforeRename}) {
    for (const bool timestamped : {false, true}) {
      for (const auto& change : changes) {
        SCOPED_TRACE(std::string(change.what) + " at step " + std::to_string(static_cast<int>(when)) +
                     (timestamped ? " (B-T)" : ""));
        TempDir t;
        fs::create_directory(t / "in");
        fs::create_directory(t / "out");
        const fs::path in = t / "in" / "doc.pdf";
        write_file(in, dravik_test::one_page_pdf());
        write_file(t / "out" / "signed.pdf", "an earlier signed file");
        auto m = pades::pades_prepare_mapped(in, invisible_placement(), invisible_appearance(), signer.cert_der,
                                             {signer.ca_der}, test_time(), timestamped);
        ASSERT_TRUE(m) << m.error().display();
        const auto requests_before = tsa.requests().size();
        pades::MappedFinishOptions options;
        int hits = 0;
        const auto phase = when == When::AfterCopy ? pades::PublishPhase::AfterCopy : pades::PublishPhase::BeforeRename;
        if (when == When::BeforeFinish) {
          std::thread other([&] { change.apply(in); });
          other.join();
        } else {
          options.publish.on_phase = [&](pades::PublishPhase p) {
            if (p != phase) return;
            ++hits;
            std::thread other([&] { change.apply(in); });
            other.join();
          };
        }
        const auto sig = card(signer, m->prepared);
        std::optional<pades::MappedSignError> error;
        if (timestamped) {
          auto done = pades::timestamp_finish_mapped(*m, sig, true, pades::TsaRequesterSet{&requester, nullptr, true},
                                                     t / "out" / "signed.pdf", options);
          if (!done) error = done.error();
        } else {
          auto done = pades::pades_finish_mapped(*m, sig, t / "out" / "signed.pdf", options);
          if (!done) error = done.error();
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, Kind::DocumentChanged) << error->display();
        EXPECT_EQ(hits, when == When::BeforeFinish ? 0 : 1);
        EXPECT_EQ(read_file(t / "out" / "signed.pdf"), "an earlier signed file");
        EXPECT_EQ(names_in(t / "out"), (std::vector<std::string>{"signed.pdf"}));
        EXPECT_EQ(tsa.requests().size() - requests_before, timestamped && when != When::BeforeFinish ? 1u : 0u);
      }
    }
  }
}

// The post-sign check runs on the produced bytes while the file is flushed: a revision that is not what the
// prepare meant (the digest of its input, or the revision its cross-reference section must chain to) refuses
// the file with the check's code; the earlier target stays and no temporary file is left.
TEST(MappedFinish, APostSignCheckFailureKeepsTheTarget) {
  const auto& signer = rsa_signer();
  struct Row {
    const char* what;
    std::function<void(pades::MappedPrepared&)> spoil;
    pades::SelfCheckCode code;
  };
  // The check takes the input part's digest from the state the prepare's pass left: a state over other bytes
  // must refuse the file even though the bytes being saved are right.
  auto state_over_other_bytes = [](pades::MappedPrepared& m) {
    std::string other(m.input.bytes());
    other[other.size() / 2] ^= 0x01;
    pades::MdCtxPtr ctx(EVP_MD_CTX_new());
    ASSERT_EQ(EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr), 1);
    ASSERT_EQ(EVP_DigestUpdate(ctx.get(), other.data(), other.size()), 1);
    m.input_digests.sha256 = pades::keep_digest_state(ctx.get());
  };
  const Row rows[] = {
      {"input digest of another file", [](pades::MappedPrepared& m) { m.prepared.baseline.input_sha256[0] ^= 0x01; },
       pades::SelfCheckCode::Onek},
      {"another previous revision", [](pades::MappedPrepared& m) { m.prepared.baseline.prev_startxref += 1; },
       pades::SelfCheckCode::Xref},
      {"digest state of the prepare over other bytes", state_over_other_bytes, pades::SelfCheckCode::Onek},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TempDir t;
    fs::create_directory(t / "out");
    write_file(t / "in.pdf", dravik_test::one_page_pdf());
    write_file(t / "out" / "signed.pdf", "an earlier signed file");
    auto m = pades::pades_prepare_mapped(t / "in.pdf", invisible_placement(), visible_appearance(), signer.cert_der,
                                         {signer.ca_der}, test_time(), false);
    ASSERT_TRUE(m) << m.error().display();
    const auto sig = card(signer, m->prepared);
    r.spoil(*m);
    auto done = pades::pades_finish_mapped(*m, sig, t / "out" / "signed.pdf");
    ASSERT_FALSE(done);
    ASSERT_EQ(done.error().kind, Kind::Engine) << done.error().display();
    ASSERT_TRUE(done.error().engine);
    EXPECT_EQ(*done.error().engine, pades::PadesError(pades::PadesError::SelfCheckFailed{r.code}));
    EXPECT_EQ(read_file(t / "out" / "signed.pdf"), "an earlier signed file");
    EXPECT_EQ(names_in(t / "out"), (std::vector<std::string>{"signed.pdf"}));
  }
}

TEST(MappedFinish, UnreadableInputAndWriteFailure) {
  const auto& signer = rsa_signer();
  TempDir t;
  auto missing = pades::pades_prepare_mapped(t / "missing.pdf", invisible_placement(), invisible_appearance(),
                                             signer.cert_der, {signer.ca_der}, test_time(), false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::InputUnreadable);
  write_file(t / "broken.pdf", "%PDF-1.7\nnot a document\n");
  auto broken = pades::pades_prepare_mapped(t / "broken.pdf", invisible_placement(), invisible_appearance(),
                                            signer.cert_der, {signer.ca_der}, test_time(), false);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, Kind::Engine);
  ASSERT_TRUE(broken.error().engine);
  EXPECT_TRUE(broken.error().engine->is<pades::PadesError::Pdf>()) << broken.error().display();

  write_file(t / "in.pdf", dravik_test::one_page_pdf());
  auto m = pades::pades_prepare_mapped(t / "in.pdf", invisible_placement(), invisible_appearance(), signer.cert_der,
                                       {signer.ca_der}, test_time(), false);
  ASSERT_TRUE(m);
  // A folder in the target's place: the rename fails after a complete write.
  fs::create_directories(t / "target.pdf" / "x");
  auto r = pades::pades_finish_mapped(*m, card(signer, m->prepared), t / "target.pdf");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::WriteFailed) << r.error().display();
  EXPECT_TRUE(fs::is_directory(t / "target.pdf" / "x"));
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"broken.pdf", "in.pdf", "target.pdf"}));
}

}  // namespace
