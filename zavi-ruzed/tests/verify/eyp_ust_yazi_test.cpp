// The cover letter of a verified package in the viewer: the view through the command road, the signing
// obstacle of a certified letter, the size limit before any parsing, and the fenced parser thread that
// never holds the caller past its deadline and never piles up behind a parse that does not end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "commands/verify/eyp_cover_probe.h"
#include "commands/verify/eyp_ust_yazi.h"
#include "kit/wait_until.h"
#include "sign/opened_document.h"
#include "support/one_page_pdf.h"
#include "support/run_process.h"
#include "support/scratch_home.h"
#include "support/shell_rig.h"
#include "util/base64.h"
#include "verify/eyp_package_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace v = dravik_zozo_derez::commands::verify;
using dravik_zozo_derez::commands::EypSessions;
using dravik_zozo_derez::testsupport::pdf_of;
using dravik_zozo_derez::testsupport::ScratchHome;
using dravik_zozo_derez::testsupport::write_text;
using Value = dravik_qes_core::json::Value;
namespace pkg = dravik_test::eyp_package;

const char* const kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>";

std::string three_pages() {
  return pdf_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>", kPage,
                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 842 595] /Rotate 90 >>", kPage});
}

std::string certified() {
  return pdf_of({"<< /Type /Catalog /Pages 2 0 R /Perms << /DocMDP 4 0 R >> >>",
                 "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", kPage,
                 "<< /Type /Sig /Reference [<< /TransformMethod /DocMDP /TransformParams << /P 1 >> >>] >>"});
}

class EypCoverLetter : public ::testing::Test {
 protected:
  // A package whose cover letter has these bytes; its token.
  std::string open(const std::string& letter, const std::string& name) {
    pkg::Layout layout;
    layout.letter = letter;
    const std::string bytes = pkg::package_bytes(home_.path() / ("work-" + name), layout);
    EXPECT_FALSE(bytes.empty());
    return pkg::open_session(*sessions_, home_.path() / (name + ".eyp"), bytes);
  }

  Value call(dravik_test::ShellRig& rig, const std::string& token, int index) {
    rig.state.manage("EypSessions", sessions_);
    const std::string args = R"({"token":")" + token + R"(","index":)" + std::to_string(index) + "}";
    auto answer = rig.host.wait_answer(rig.send("main", "eyp_ust_yazi", args), std::chrono::seconds(60));
    EXPECT_TRUE(answer);
    return answer ? *answer : Value();
  }

  ScratchHome home_;
  std::shared_ptr<EypSessions> sessions_ = std::make_shared<EypSessions>();
};

TEST_F(EypCoverLetter, TheViewCarriesThePseudoPathTheBytesAndEveryPage) {
  const std::string letter = three_pages();
  const std::string token = open(letter, "uc-sayfa");
  dravik_test::ShellRig rig;
  Value a = call(rig, token, 0);
  ASSERT_EQ(a["ok"], true) << a.dump();
  const Value& view = a["value"];
  EXPECT_EQ(view["path"], "eyp:" + token + "#ustyazi/0");
  auto decoded = dravik_qes_core::util::base64_decode(view["bytes_base64"].get<std::string>());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::string(decoded->begin(), decoded->end()), letter);
  // The page count agrees with qpdf's.
  write_text(home_.path() / "letter.pdf", letter);
  auto qpdf = dravik_zozo_derez::testsupport::run_process({"/usr/bin/qpdf", "--show-npages", (home_.path() / "letter.pdf").string()},
                                                          dravik_zozo_derez::testsupport::environment_with({}));
  ASSERT_EQ(qpdf.exit_code, 0) << qpdf.err;
  ASSERT_EQ(view["pages"].size(), std::stoul(qpdf.out));
  EXPECT_EQ(view["pages"][1]["rotate"], 90);
  EXPECT_EQ(view["pages"][1]["base_width"], 595);
  EXPECT_FALSE(view.contains("signing_blocked"));
  // The same view as the page-tree reader's own record.
  auto pages = dravik_zozo_derez::sign::pdf_page_tree(letter);
  ASSERT_TRUE(pages);
  EXPECT_EQ(view, dravik_zozo_derez::sign::open_pdf_view_json({"eyp:" + token + "#ustyazi/0", view["bytes_base64"].get<std::string>(), *pages, {}}));

  // No second cover letter; an unknown token.
  a = call(rig, token, 1);
  EXPECT_EQ(a["value"], "Paket içinde istenen dosya bulunamadı.");
  a = call(rig, "T", 0);
  EXPECT_EQ(a["value"], "Paket oturumu bulunamadı. Belgeyi yeniden açın.");
}

TEST_F(EypCoverLetter, ACertifiedLetterIsShownWithItsObstacleAndANonPdfGetsTheReadersText) {
  dravik_test::ShellRig rig;
  Value a = call(rig, open(certified(), "sertifikali"), 0);
  ASSERT_EQ(a["ok"], true) << a.dump();
  EXPECT_EQ(a["value"]["pages"].size(), 1u);
  EXPECT_EQ(a["value"]["signing_blocked"]["code"], "BELGE_SERTIFIKALI");
  EXPECT_EQ(a["value"]["signing_blocked"]["message"],
            "Bu belge, önceki bir imza tarafından yeni imzalara kapatılmış. Zozo eklenirse doğrulama araçları o "
            "imzayı geçersiz gösterir. Bu belge imzalanamaz.");

  const std::string not_pdf = "bu bir PDF değil";
  a = call(rig, open(not_pdf, "metin"), 0);
  EXPECT_EQ(a["ok"], false);
  auto reader = dravik_zozo_derez::sign::pdf_page_tree(not_pdf);
  ASSERT_FALSE(reader);
  EXPECT_EQ(a["value"], reader.error());
}

// A page reader that counts its calls and answers one empty page.
struct CountingReader {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  v::CoverPageReader reader() const {
    return [calls = calls](std::string_view) -> std::expected<v::CoverPages, std::string> {
      ++*calls;
      return v::CoverPages{dravik_zozo_derez::sign::OpenedPage{}};
    };
  }
};

// A page reader held until the test lets it go (or the holder ends); counts the readings that started.
class HeldReader {
 public:
  using Then = std::function<std::expected<v::CoverPages, std::string>(std::string_view)>;
  ~HeldReader() { release(); }
  v::CoverPageReader reader(Then then) const {
    return [gate = gate_, then = std::move(then)](std::string_view bytes) {
      {
        std::unique_lock lock(gate->m);
        ++gate->started;
        gate->cv.notify_all();
        gate->cv.wait(lock, [&] { return gate->released; });
      }
      return then(bytes);
    };
  }
  void release() {
    {
      std::lock_guard lock(gate_->m);
      gate_->released = true;
    }
    gate_->cv.notify_all();
  }
  bool wait_started(int count) {
    std::unique_lock lock(gate_->m);
    return gate_->cv.wait_for(lock, dravik_test::kLongWait, [&] { return gate_->started >= count; });
  }
  int started() {
    std::lock_guard lock(gate_->m);
    return gate_->started;
  }

 private:
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    int started = 0;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

TEST(EypCoverProbe, TheSizeLimitIsHeldBeforeAnyParse) {
  CountingReader counting;
  auto exact = std::make_shared<const std::string>(v::kCoverLetterLimit, '%');
  auto parsed = v::eyp_cover_probe_job(exact, counting.reader());
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->size(), 1u);
  EXPECT_EQ(*counting.calls, 1);
  auto over = std::make_shared<const std::string>(v::kCoverLetterLimit + 1, '%');
  auto refused = v::eyp_cover_probe_job(over, counting.reader());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Üst yazı önizleme için çok büyük. Dosyayı kaydedip açabilirsiniz.");
  EXPECT_EQ(*counting.calls, 1);
}

// The parser thread runs on its own large stack under its own name.
TEST(EypCoverProbe, TheParserRunsOnItsOwnNamedThreadWithTheLargeStack) {
  auto probe = [](std::string_view) -> std::expected<v::CoverPages, std::string> {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    pthread_attr_t attr;
    std::size_t stack = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
    return std::unexpected(std::string(name) + " " + std::to_string(stack >= v::kCoverProbeStackBytes));
  };
  auto r = v::eyp_cover_probe_job(std::make_shared<const std::string>("%PDF"), probe);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "eyp-pdf-probe 1");
}

TEST(EypCoverProbe, AParserThatDiesGivesTheProbeTextAndFreesTheNextProbe) {
  auto dying = [](std::string_view) -> std::expected<v::CoverPages, std::string> {
    throw std::runtime_error("parser gave up");
  };
  const std::size_t before = v::eyp_cover_parsers_running();
  auto r = v::eyp_cover_probe_job(std::make_shared<const std::string>("%PDF"), dying);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), v::kCoverProbeFailedText);
  EXPECT_EQ(v::eyp_cover_parsers_running(), before);
  CountingReader counting;
  EXPECT_TRUE(v::eyp_cover_probe_job(std::make_shared<const std::string>("%PDF"), counting.reader()));
}

// A parse that does not end: its call gives up at the deadline, and a preview asked for while that parser is
// still stuck gets a parser of its own and its pages. Once the stuck parser ends by itself its late answer is
// dropped.
TEST_F(EypCoverLetter, AHangingParseIsGivenUpAfterTheDeadlineAndTheNextPreviewStillParses) {
  HeldReader held;
  v::CoverPageReader hanging =
      held.reader([](std::string_view bytes) { return dravik_zozo_derez::sign::pdf_page_tree(bytes); });
  const std::size_t before = v::eyp_cover_parsers_running();
  const std::string token = open(three_pages(), "asili");

  const auto start = std::chrono::steady_clock::now();
  auto first = v::eyp_ust_yazi_run(*sessions_, token, 0, hanging);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "Üst yazı önizlenemedi. Dosyayı kaydedip açabilirsiniz.");
  EXPECT_GE(waited, v::kCoverProbeWait);
  EXPECT_EQ(v::eyp_cover_parsers_running(), before + 1);

  // The same letter and another package's letter, each read by its own parser.
  const std::string other = open(certified(), "baska");
  for (const std::string* t : {&token, &other}) {
    auto next = v::eyp_ust_yazi_run(*sessions_, *t, 0);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->pages.size(), t == &token ? 3u : 1u);
    EXPECT_EQ(next->path, "eyp:" + *t + "#ustyazi/0");
  }
  EXPECT_EQ(held.started(), 1);
  EXPECT_EQ(v::eyp_cover_parsers_running(), before + 1);
  // Let go, the stuck parser ends by itself.
  held.release();
  EXPECT_TRUE(dravik_test::wait_until([&] { return v::eyp_cover_parsers_running() == before; }));
}

// Two previews whose parsers are both still at work: neither is refused for the other.
TEST(EypCoverProbe, AProbeIsNotRefusedWhileAnotherParserIsAtWork) {
  HeldReader held;
  v::CoverPageReader two_pages = held.reader([](std::string_view) -> std::expected<v::CoverPages, std::string> {
    return v::CoverPages{dravik_zozo_derez::sign::OpenedPage{}, dravik_zozo_derez::sign::OpenedPage{}};
  });
  std::expected<v::CoverPages, std::string> first = std::unexpected(std::string("not run"));
  std::thread waiting([&] { first = v::eyp_cover_probe_job(std::make_shared<const std::string>("%PDF"), two_pages); });
  EXPECT_TRUE(held.wait_started(1));
  CountingReader counting;
  auto second = v::eyp_cover_probe_job(std::make_shared<const std::string>("%PDF"), counting.reader());
  held.release();
  waiting.join();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->size(), 1u);
  EXPECT_EQ(*counting.calls, 1);
  // The held parser answered within its caller's deadline, unless the machine stalled for ten seconds.
  EXPECT_TRUE(first ? first->size() == 2u : first.error() == v::kCoverProbeFailedText);
}

}  // namespace
