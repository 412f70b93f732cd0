// Signing from a mapped input: the same bytes as the in-memory road, and a file changed while signing is refused.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "app_dirs/mapped_input.h"
#include "app_dirs/range_copy.h"
#include "pades/mapped_publish.h"
#include "pades/signer_key.h"
#include "pades_test_support.h"
#include "support/input_changes.h"
#include "support/temp_dir.h"

namespace {

using namespace dravik_qes_core;
using namespace pades_test;
using dravik_test::read_file;
using dravik_test::TempDir;
using dravik_test::TestKey;
using dravik_test::write_file;
namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct MappedSigned {
  std::string tail;  // the signed revision
  pades::PreparedCore core;
};

// prepare over the mapping → signature → CMS → embed into the revision alone.
MappedSigned sign_mapped(const app_dirs::MappedInput& in, const dravik_test::TestSigner& signer,
                         const appearance::ResolvedAppearance& app) {
  auto kind = pades::pades_signer_key_kind(signer.cert_der);
  auto ess = cms::ess_cert_ids_for_signer(signer.cert_der);
  if (!kind || !ess) {
    ADD_FAILURE() << "signer";
    return {};
  }
  auto core = pades::pades_prepare_core_view(in.bytes(), invisible_placement(), app, *kind, *ess, test_time(), false);
  if (!core) {
    ADD_FAILURE() << core.error().display();
    return {};
  }
  EXPECT_EQ(core->tail_from, in.size());
  pades::PreparedPdf p;
  p.signed_attrs = core->signed_attrs;
  p.signer_cert = signer.cert_der;
  p.chain = {signer.ca_der};
  p.key_kind = *kind;
  auto sig = dravik_test::sign_digest(signer.key.get(), x509::digest_for_key_kind(*kind, core->signed_attrs));
  auto der = pades::cms_build(p, sig);
  if (!der) {
    ADD_FAILURE() << der.error().display();
    return {};
  }
  auto tail = pades::cms_embed(core->pdf, core->contents_offset - core->tail_from, core->contents_len, *der);
  if (!tail) {
    ADD_FAILURE() << tail.error().display();
    return {};
  }
  return {std::move(*tail), std::move(*core)};
}

// RSA PKCS#1 v1.5 is deterministic, so its whole output must equal the
// in-memory road's; ECDSA is not, so there the prepared bytes and signed
// attributes must, and the peers must accept the file.
TEST(MappedSign, SameBytesAsTheInMemoryRoad) {
  struct Row {
    TestKey key;
    bool visible;
  };
  for (const Row& r : {Row{TestKey::Rsa2048, false}, Row{TestKey::Rsa2048, true}, Row{TestKey::P384, false},
                       Row{TestKey::P384, true}}) {
    SCOPED_TRACE(std::to_string(static_cast<int>(r.key)) + (r.visible ? " visible" : " invisible"));
    auto signer = dravik_test::make_signer(r.key);
    const auto app = r.visible ? visible_appearance() : invisible_appearance();
    const std::string input = dravik_test::one_page_pdf();
    TempDir t;
    write_file(t / "in.pdf", input);
    auto in = app_dirs::MappedInput::open(t / "in.pdf");
    ASSERT_TRUE(in);

    Signed memory = sign_end_to_end(input, signer, invisible_placement(), app);
    MappedSigned mapped = sign_mapped(*in, signer, app);
    ASSERT_FALSE(mapped.tail.empty());
    EXPECT_EQ(mapped.core.signed_attrs, memory.prepared.signed_attrs);
    EXPECT_EQ(mapped.core.byte_range, memory.prepared.byte_range);
    EXPECT_EQ(mapped.core.baseline.input_sha256, memory.prepared.baseline.input_sha256);

    ASSERT_TRUE(pades::publish_signed_file(*in, mapped.tail, t / "out.pdf"));
    const std::string out = read_file(t / "out.pdf");
    ASSERT_EQ(out.size(), memory.pdf.size());
    if (r.key == TestKey::Rsa2048) {
      EXPECT_EQ(out, memory.pdf);
    } else {
      const auto& br = memory.prepared.byte_range;
      EXPECT_EQ(out.substr(0, br[1]), memory.pdf.substr(0, br[1]));
      EXPECT_EQ(out.substr(br[2]), memory.pdf.substr(br[2]));
    }
    Signed published{out, std::move(memory.prepared)};
    expect_oracles_accept(t.path(), input, published, signer, 1);
  }
}

// The fallback copy (used where the kernel refuses copy_file_range) gives
// the same file as the kernel copy.
TEST(MappedSign, BufferedFallbackWritesTheSameFile) {
  auto signer = dravik_test::make_signer(TestKey::Rsa2048);
  TempDir t;
  write_file(t / "in.pdf", dravik_test::one_page_pdf());
  auto in = app_dirs::MappedInput::open(t / "in.pdf");
  ASSERT_TRUE(in);
  MappedSigned m = sign_mapped(*in, signer, visible_appearance());
  int fallback_calls = 0;
  pades::PublishOptions fallback;
  fallback.copy = [&](int i, int o, std::uint64_t len) {
    ++fallback_calls;
    return app_dirs::copy_range_buffered(i, o, len);
  };
  ASSERT_TRUE(pades::publish_signed_file(*in, m.tail, t / "kernel.pdf"));
  ASSERT_TRUE(pades::publish_signed_file(*in, m.tail, t / "fallback.pdf", fallback));
  EXPECT_EQ(fallback_calls, 1);
  EXPECT_EQ(read_file(t / "fallback.pdf"), read_file(t / "kernel.pdf"));
}

// The post-sign check reads the bytes meant (the input's mapping, then the tail), not the file being written,
// so it runs beside the kernel copy: the copy here waits until the check has begun, which a publish that ran
// them one after the other would never let happen. The check sees the produced bytes whole and its answer
// still decides: a refusal keeps the target.
TEST(MappedSign, ThePostSignCheckRunsBesideTheCopy) {
  auto signer = dravik_test::make_signer(TestKey::Rsa2048);
  for (const bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "accepted" : "refused");
    TempDir t;
    const std::string input = dravik_test::one_page_pdf();
    write_file(t / "in.pdf", input);
    write_file(t / "out.pdf", "an earlier signed file");
    auto in = app_dirs::MappedInput::open(t / "in.pdf");
    ASSERT_TRUE(in);
    MappedSigned m = sign_mapped(*in, signer, invisible_appearance());
    std::mutex mu;
    std::condition_variable cv;
    bool check_began = false;
    bool copy_saw_check = false;
    std::string checked;
    pades::PublishOptions opts;
    opts.check_produced = [&](std::string_view produced) {
      checked.assign(produced);
      {
        std::lock_guard lock(mu);
        check_began = true;
      }
      cv.notify_all();
      return accept;
    };
    opts.copy = [&](int in_fd, int out_fd, std::uint64_t len) {
      {
        std::unique_lock lock(mu);
        // Only a bound against a hang: the condition is what is waited for.
        copy_saw_check = cv.wait_for(lock, std::chrono::minutes(2), [&] { return check_began; });
      }
      return app_dirs::copy_range_kernel(in_fd, out_fd, len);
    };
    auto r = pades::publish_signed_file(*in, m.tail, t / "out.pdf", opts);
    EXPECT_TRUE(copy_saw_check);
    EXPECT_EQ(checked, input + m.tail);
    if (accept) {
      ASSERT_TRUE(r) << r.error().io.message;
      EXPECT_EQ(read_file(t / "out.pdf"), input + m.tail);
    } else {
      ASSERT_FALSE(r);
      EXPECT_FALSE(r.error().document_changed);
      EXPECT_EQ(read_file(t / "out.pdf"), "an earlier signed file");
    }
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"in.pdf", "out.pdf"}));
  }
}

// Another thread changes the input at one phase of the publish; the publish
// must refuse with the user's text, keep the old target and leave no
// temporary file. The change is made at the phase's hook and joined there,
// so no timing decides the outcome.
TEST(MappedSign, InputChangedAtAnyPhaseIsRefused) {
  std::vector<dravik_test::InputChange> changes = dravik_test::input_changes_in_place();
  changes.push_back({"replaced by rename", [](const fs::path& p) {
                       write_file(p.string() + ".other", read_file(p));
                       fs::rename(p.string() + ".other", p);
                     }});
  auto signer = dravik_test::make_signer(TestKey::Rsa2048);
  for (auto phase : {pades::PublishPhase::BeforeCopy, pades::PublishPhase::AfterCopy,
                     pades::PublishPhase::BeforeRename}) {
    for (const auto& change : changes) {
      SCOPED_TRACE(std::string(change.what) + " at phase " + std::to_string(static_cast<int>(phase)));
      TempDir t;
      fs::create_directory(t / "in");
      fs::create_directory(t / "out");
      write_file(t / "in" / "doc.pdf", dravik_test::one_page_pdf());
      write_file(t / "out" / "signed.pdf", "an earlier signed file");
      auto in = app_dirs::MappedInput::open(t / "in" / "doc.pdf");
      ASSERT_TRUE(in);
      MappedSigned m = sign_mapped(*in, signer, invisible_appearance());
      int hits = 0;
      pades::PublishOptions opts;
      opts.on_phase = [&](pades::PublishPhase p) {
        if (p != phase) return;
        ++hits;
        std::thread other([&] { change.apply(t / "in" / "doc.pdf"); });
        other.join();
      };
      auto r = pades::publish_signed_file(*in, m.tail, t / "out" / "signed.pdf", opts);
      EXPECT_EQ(hits, 1);
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().document_changed) << r.error().io.message;
      EXPECT_EQ(r.error().code(), "DOCUMENT_CHANGED");
      EXPECT_EQ(r.error().message_tr(), "Belge açıldıktan sonra değişmiş. Lütfen dosyayı yeniden açıp tekrar imzalayın.");
      EXPECT_EQ(read_file(t / "out" / "signed.pdf"), "an earlier signed file");
      EXPECT_EQ(names_in(t / "out"), (std::vector<std::string>{"signed.pdf"}));
    }
  }
}

TEST(MappedSign, WriteFailureIsNotReportedAsAChangedFile) {
  auto signer = dravik_test::make_signer(TestKey::Rsa2048);
  TempDir t;
  write_file(t / "in.pdf", dravik_test::one_page_pdf());
  auto in = app_dirs::MappedInput::open(t / "in.pdf");
  ASSERT_TRUE(in);
  MappedSigned m = sign_mapped(*in, signer, invisible_appearance());
  // A folder in the target's place: the rename fails after a complete write.
  fs::create_directories(t / "target.pdf" / "x");
  auto r = pades::publish_signed_file(*in, m.tail, t / "target.pdf");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().document_changed);
  EXPECT_EQ(r.error().code(), "FILE_WRITE_FAILED");
  EXPECT_TRUE(fs::is_directory(t / "target.pdf" / "x"));
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"in.pdf", "target.pdf"}));
}

// The check judges the bytes meant; the file on the disk is read back whole before it is published. A copy
// that reports success but put other bytes on the disk (of the same length, so the length and the tail agree)
// never replaces the target, whichever road publishes through here.
TEST(MappedSign, AWrittenFileUnlikeTheProducedBytesIsNotPublished) {
  auto signer = dravik_test::make_signer(TestKey::Rsa2048);
  struct Row {
    const char* name;
    std::function<void(int out_fd, std::uint64_t len)> spoil;
  };
  const Row rows[] = {
      {"one byte of the source part",
       [](int out_fd, std::uint64_t len) { ASSERT_EQ(::pwrite(out_fd, "#", 1, static_cast<off_t>(len / 2)), 1); }},
      {"the first block as zeros",
       [](int out_fd, std::uint64_t len) {
         const std::string zeros(std::min<std::uint64_t>(len, 512), '\0');
         ASSERT_EQ(::pwrite(out_fd, zeros.data(), zeros.size(), 0), static_cast<ssize_t>(zeros.size()));
       }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir t;
    const std::string input = dravik_test::one_page_pdf();
    write_file(t / "in.pdf", input);
    write_file(t / "out.pdf", "an earlier signed file");
    auto in = app_dirs::MappedInput::open(t / "in.pdf");
    ASSERT_TRUE(in);
    MappedSigned m = sign_mapped(*in, signer, invisible_appearance());
    bool checked = false;
    pades::PublishOptions opts;
    opts.check_produced = [&](std::string_view produced) {
      checked = produced == input + m.tail;
      return checked;
    };
    opts.copy = [&](int in_fd, int out_fd, std::uint64_t len) -> std::expected<void, util::IoError> {
      auto copied = app_dirs::copy_range_buffered(in_fd, out_fd, len);
      if (copied) r.spoil(out_fd, len);
      return copied;
    };
    auto published = pades::publish_signed_file(*in, m.tail, t / "out.pdf", opts);
    EXPECT_TRUE(checked);
    ASSERT_FALSE(published);
    EXPECT_FALSE(published.error().document_changed);
    EXPECT_EQ(published.error().code(), "FILE_WRITE_FAILED");
    EXPECT_EQ(read_file(t / "out.pdf"), "an earlier signed file");
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"in.pdf", "out.pdf"}));
    // Unspoilt, the same publish goes through.
    ASSERT_TRUE(pades::publish_signed_file(*in, m.tail, t / "out.pdf"));
    EXPECT_EQ(read_file(t / "out.pdf"), input + m.tail);
  }
}

}  // namespace
