// The folder run over a stand-in child: which files are listed and in which order, which file a detached
// signature takes as its original, rows for failed, killed, cancelled and unread files, the earlier rows of
// an online re-run, and the same reply for every number of children at once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "commands/verify/folder_run.h"
#include "commands/verify/signed_files.h"
#include "commands/verify/verify_child_program.h"
#include "commands/verify/verify_input.h"
#include "commands/verify_online/consent.h"
#include "support/run_process.h"
#include "support/scratch_home.h"
#include "verify/bulk_entry_json.h"
#include "verify_child/run_failure.h"
#include "verify_folder/folder_rig.h"

namespace {

namespace fs = std::filesystem;
namespace cv = dravik_zozo_derez::commands::verify;
namespace vc = dravik_zozo_derez::verify_child;
namespace ts = dravik_zozo_derez::testsupport;
namespace v = dravik_qes_core::verify;
using dravik_test::folder::answer_json;
using dravik_test::folder::FolderRig;

const std::string kLimitsNote(vc::kVerifyLimitsNote);
const std::string kStopNote(vc::kVerifyCancelledNote);

vc::CancelFlag fresh_flag() { return std::make_shared<std::atomic<bool>>(false); }

v::FolderVerifyResult run_folder(const FolderRig& rig, const cv::FolderRunOptions& options,
                                 const vc::CancelFlag& cancel = fresh_flag(),
                                 const std::optional<std::vector<v::BulkVerifyEntry>>& earlier = std::nullopt) {
  auto result = cv::verify_folder_run(rig.folder(), nullptr, cancel, earlier, options);
  EXPECT_TRUE(result) << (result ? "" : result.error());
  return result ? std::move(*result) : v::FolderVerifyResult{};
}

// name → (verdict, note)
std::map<std::string, std::pair<std::string, std::string>> rows_of(const v::FolderVerifyResult& r) {
  std::map<std::string, std::pair<std::string, std::string>> out;
  for (const auto& e : r.entries) out[e.file_name] = {e.verdict, e.note.value_or("")};
  return out;
}
std::vector<std::string> names_of(const v::FolderVerifyResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.entries) out.push_back(e.file_name);
  return out;
}

TEST(FolderNames, SuffixesPairingAndFolderName) {
  struct Listed {
    std::string name;
    bool listed;
  };
  const Listed names[] = {{"a.PDF", true},      {"b.P7S", true},      {"c.Xml", true},   {"s.p7", true},
                          {"e.AsicE", true},    {"f.scs", true},      {"g.Sce", true},   {"h.EYP", true},
                          {"i.udf", true},      {".pdf", true},       {"d.pdfx", false}, {"e.p7s.bak", false},
                          {"x.zip", false},     {"y.eyps", false},    {"\xff.pdf", false}, {"şğ.pdf", true}};
  for (const auto& n : names) EXPECT_EQ(cv::is_signed_file_name(n.name), n.listed) << n.name;

  struct Pair {
    std::string signature;
    std::optional<std::string> original;
  };
  const Pair pairs[] = {{"doc.pdf.p7", "doc.pdf"},  // never "doc.pd"
                        {"doc.pdf.P7S", "doc.pdf"}, {"doc.pdf.p7m", "doc.pdf"}, {"rapor.xml.P7m", "rapor.xml"},
                        {"ş.p7", "ş"},             {"x.p7s.bak", std::nullopt}, {"a.xml", std::nullopt},
                        {"imza.pdf", std::nullopt}, {".p7s", std::nullopt},      {".P7", std::nullopt}};
  for (const auto& p : pairs) EXPECT_EQ(cv::detached_original_name(p.signature), p.original) << p.signature;

  EXPECT_EQ(cv::path_name_text("/belgeler/2024"), "2024");
  EXPECT_EQ(cv::path_name_text("/belgeler/2024/"), "2024");
  EXPECT_EQ(cv::path_name_text("/"), "/");
  EXPECT_EQ(cv::path_name_text("/belgeler/\xff"), "\xef\xbf\xbd");
}

TEST(FolderNames, ListingIsOneLevelOfRegularFilesInByteOrder) {
  FolderRig rig;
  for (const char* name : {"Z.pdf", "a.pdf", "ab.pdf", "B.P7S", "c.Xml", "d.pdfx", "e.p7s.bak", "x.zip", "\xff.pdf"}) {
    rig.put(name, "x");
  }
  fs::create_directory(rig.folder() / "f.pdf");
  rig.put("f.pdf/inner.pdf", "x");
  fs::create_symlink(rig.folder() / "a.pdf", rig.folder() / "l.pdf");
  fs::create_symlink(rig.folder() / "nowhere", rig.folder() / "k.pdf");
  ASSERT_EQ(::mkfifo((rig.folder() / "fifo.pdf").c_str(), 0600), 0);
  auto listed = cv::list_signed_files(rig.folder());
  ASSERT_TRUE(listed);
  std::vector<std::string> got;
  for (const auto& p : *listed) got.push_back(p.filename().string());
  EXPECT_EQ(got, (std::vector<std::string>{"B.P7S", "Z.pdf", "a.pdf", "ab.pdf", "c.Xml", "l.pdf"}));
  EXPECT_FALSE(cv::list_signed_files(rig.folder() / "yok"));
  auto missing = cv::verify_folder_run(rig.folder() / "yok", nullptr, fresh_flag(), std::nullopt, rig.options(1));
  EXPECT_EQ(missing, std::unexpected(std::string(cv::kFolderUnreadableText)));
}

// Signatures made by openssl over files of the folder: detached (.p7s, .p7m, .p7) and attached.
class Pairing : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path key = rig_.folder().parent_path() / "key.pem";
    const fs::path cert = rig_.folder().parent_path() / "cert.pem";
    tool({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
          "-keyout", key.string(), "-out", cert.string(), "-subj", "/CN=Deneme", "-days", "30"});
    key_ = key;
    cert_ = cert;
  }
  void tool(const std::vector<std::string>& argv) {
    auto r = ts::run_process(argv, ts::environment_with({}), std::chrono::minutes(2));
    ASSERT_EQ(r.exit_code, std::optional<int>(0)) << r.err;
  }
  // Signs `content_name` of the folder into `signature_name`.
  void sign(const std::string& content_name, const std::string& signature_name, bool attached) {
    std::vector<std::string> argv = {"/usr/bin/openssl", "cms", "-sign", "-binary", "-outform", "DER",
                                     "-in", (rig_.folder() / content_name).string(), "-signer", cert_.string(),
                                     "-inkey", key_.string(), "-out", (rig_.folder() / signature_name).string()};
    if (attached) argv.push_back("-nodetach");
    tool(argv);
  }
  FolderRig rig_;
  fs::path key_, cert_;
};

TEST_F(Pairing, ADetachedSignatureTakesExactlyTheNameLessItsSuffix) {
  rig_.put("doc.pdf", "doc-icerik");
  rig_.put("doc.pd", "yanlis-dosya");  // not listed itself, and never the original of doc.pdf.p7
  sign("doc.pdf", "doc.pdf.p7", false);
  rig_.put("x.pdf", "x-icerik");
  sign("x.pdf", "x.pdf.p7s", false);
  rig_.put("y.pdf", "y-icerik");
  sign("y.pdf", "y.pdf.p7s", true);  // attached: y.pdf is not its original
  rig_.put("z.pdf", "z-icerik");
  rig_.put("z.pdf.p7s", "bu bir imza degil");
  rig_.put("w.pdf", "w-icerik");
  sign("w.pdf", "w.pdf.p7m", false);
  rig_.put("k.pdf", "k-icerik");
  sign("k.pdf", "k.pdf.P7S", false);  // the suffix in any case: k.pdf is its original and has no row
  rig_.put("u.pdf", "u-icerik");
  sign("u.pdf", "U.PDF.P7S", false);  // names compare exactly: U.PDF does not exist, u.pdf has its own row
  // A .p7s over its limit is never read, so its original is verified on its own.
  rig_.put("t.pdf", "t-icerik");
  fs::resize_file(rig_.put("t.pdf.p7s", ""), cv::kGeneralLimit + 1);
  ASSERT_EQ(::mkfifo((rig_.folder() / "v.pdf").c_str(), 0600), 0);  // not listed, not read as an original
  sign("doc.pdf", "v.pdf.p7s", false);

  const auto result = run_folder(rig_, rig_.options(4));
  const std::map<std::string, std::pair<std::string, std::string>> want = {
      {"U.PDF.P7S", {"YOK", "sonuc: none"}},
      {"doc.pdf", {"YOK", "sonuc: none"}},
      {"doc.pdf.p7", {"YOK", "sonuc: doc-icerik"}},
      {"t.pdf", {"YOK", "sonuc: none"}},
      {"k.pdf.P7S", {"YOK", "sonuc: k-icerik"}},
      {"t.pdf.p7s", {"YOK", std::string(cv::kFileTooLarge)}},
      {"u.pdf", {"YOK", "sonuc: none"}},
      {"v.pdf.p7s", {"YOK", "sonuc: none"}},
      {"w.pdf", {"YOK", "sonuc: none"}},
      {"w.pdf.p7m", {"YOK", "sonuc: w-icerik"}},
      {"x.pdf.p7s", {"YOK", "sonuc: x-icerik"}},
      {"y.pdf", {"YOK", "sonuc: none"}},
      {"y.pdf.p7s", {"YOK", "sonuc: none"}},
      {"z.pdf", {"YOK", "sonuc: none"}},
      {"z.pdf.p7s", {"YOK", "sonuc: none"}},
  };
  EXPECT_EQ(rows_of(result), want);
  EXPECT_EQ(result.entries.size(), want.size()) << "x.pdf and k.pdf have no row of their own";
  EXPECT_EQ(names_of(result).front(), "U.PDF.P7S");
  EXPECT_EQ(result.dir_name, "docs");
  // The row of a detached pair remembers both digests; a row never read has none.
  for (const auto& e : result.entries) {
    if (e.file_name == "x.pdf.p7s" || e.file_name == "k.pdf.P7S" || e.file_name == "doc.pdf.p7" ||
        e.file_name == "w.pdf.p7m") {
      EXPECT_EQ(e.fingerprint.state, v::BulkFingerprint::State::FileWithOriginal);
    } else if (e.file_name == "t.pdf.p7s") {
      EXPECT_EQ(e.fingerprint.state, v::BulkFingerprint::State::Absent);
    } else {
      EXPECT_EQ(e.fingerprint.state, v::BulkFingerprint::State::File) << e.file_name;
    }
  }
  // One child at a time, or a budget that lets only one file in at once: the same reply, byte for byte.
  const std::string reply = v::serialize_folder_result(result);
  EXPECT_EQ(v::serialize_folder_result(run_folder(rig_, rig_.options(1))), reply);
  auto narrow = rig_.options(4);
  narrow.input_budget = 1;
  EXPECT_EQ(v::serialize_folder_result(run_folder(rig_, narrow)), reply);
}

// The size limits of a listed file's own extension hold for that file, not for the content a detached
// signature names: a UDF document above the UDF limit is still the original of its ".p7s".
TEST_F(Pairing, AnOriginalAboveItsOwnExtensionsLimitIsStillSentWithItsSignature) {
  const fs::path content = rig_.put("buyuk.udf", "");
  fs::resize_file(content, cv::kUdfLimit + 1);
  sign("buyuk.udf", "buyuk.udf.p7s", false);
  std::string signature;
  {
    std::ifstream in(rig_.folder() / "buyuk.udf.p7s", std::ios::binary);
    signature.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_FALSE(signature.empty());
  // The stand-in child says which original it got without repeating 20 MiB of it.
  rig_.answer(signature, answer_json(std::nullopt, "imza"));

  const auto result = run_folder(rig_, rig_.options(2));
  ASSERT_EQ(names_of(result), std::vector<std::string>{"buyuk.udf.p7s"}) << "buyuk.udf is the signature's original";
  const v::BulkVerifyEntry& row = result.entries.front();
  EXPECT_EQ(row.note, std::optional<std::string>("imza"));
  ASSERT_EQ(row.fingerprint.state, v::BulkFingerprint::State::FileWithOriginal);
  const std::string zeros(cv::kUdfLimit + 1, '\0');
  std::array<std::uint8_t, 32> want{};
  SHA256(reinterpret_cast<const unsigned char*>(zeros.data()), zeros.size(), want.data());
  EXPECT_EQ(row.fingerprint.original_sha256, want);
}

TEST(FolderRun, FailedAndKilledChildrenGiveTheLimitsRowAndLaterFilesAreVerified) {
  ts::ScratchHome home;
  FolderRig rig;
  const std::string good = "iyi belge";
  rig.answer(good, answer_json(v::VerdictTr::Gecerli, "imza gecerli"));
  const std::string bad = "bozuk belge";
  rig.answer(bad, answer_json(v::VerdictTr::Gecersiz, "imza bozuk"));
  rig.put("a.pdf", "crash: kills itself");
  rig.put("b.pdf", good);
  rig.put("c.p7m", "raise: ends without an answer");
  rig.put("d.xml", bad);
  rig.put("e.pdf", "");  // a 0-byte file still goes to the child
  rig.put("f.pdf", "silinecek");
  fs::resize_file(rig.put("g.pdf", ""), cv::kGeneralLimit + 1);
  fs::resize_file(rig.put("h.eyp", ""), cv::kPackageLimit + 1);
  auto options = rig.options(4);
  // Removed between the listing and its reading.
  options.after_listing = [&](const std::vector<fs::path>& listed) {
    EXPECT_EQ(listed.size(), 8u);
    fs::remove(rig.folder() / "f.pdf");
  };
  const auto result = run_folder(rig, options);
  const std::map<std::string, std::pair<std::string, std::string>> want = {
      {"a.pdf", {"DOGRULANAMADI", kLimitsNote}},
      {"b.pdf", {"GECERLI", "imza gecerli"}},
      {"c.p7m", {"DOGRULANAMADI", kLimitsNote}},
      {"d.xml", {"GECERSIZ", "imza bozuk"}},
      {"e.pdf", {"YOK", "sonuc: none"}},
      {"f.pdf", {"YOK", std::string(cv::kFolderFileUnreadableText)}},
      {"g.pdf", {"YOK", std::string(cv::kFileTooLarge)}},
      {"h.eyp", {"YOK", std::string(cv::kPackageTooLarge)}},
  };
  EXPECT_EQ(rows_of(result), want);
  for (const auto& e : result.entries) {
    if (e.verdict == "YOK" && e.file_name != "e.pdf") {
      EXPECT_EQ(e.signature_count, 0u);
      EXPECT_EQ(e.assurance, v::Assurance::NotPassing);
      EXPECT_FALSE(e.report.unverifiable);
    }
    if (e.verdict == "DOGRULANAMADI") {
      EXPECT_TRUE(e.report.unverifiable);
    }
  }
  EXPECT_FALSE(result.online_pending);
  // One child at a time, the same file removed again: the same reply.
  rig.put("f.pdf", "silinecek");
  options.width = 1;
  EXPECT_EQ(v::serialize_folder_result(run_folder(rig, options)), v::serialize_folder_result(result));
}

// A folder run given no program of its own starts the one the other verify commands start; a program of its own
// wins. The crashing stand-in tells the two apart by the limits row.
TEST(FolderRun, WithoutItsOwnProgramTheRunStartsTheVerifyCommandsChild) {
  ts::ScratchHome home;
  FolderRig rig;
  rig.put("a.pdf", "belge");
  const auto answering = rig.options(1).program;
  const auto crashing = rig.options(1, true).program;
  struct Case {
    const char* name;
    dravik_qes_core::child::ProgramLocator own;
    dravik_qes_core::child::ProgramLocator shared;
    std::pair<std::string, std::string> row;
  };
  const Case cases[] = {
      {"shared, answering", {}, answering, {"YOK", "sonuc: none"}},
      {"shared, crashing", {}, crashing, {"DOGRULANAMADI", kLimitsNote}},
      {"own wins", answering, crashing, {"YOK", "sonuc: none"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::set_verify_child_program(c.shared);
    cv::FolderRunOptions options;
    options.program = c.own;
    options.width = 1;
    const auto result = run_folder(rig, options);
    EXPECT_EQ(rows_of(result), (std::map<std::string, std::pair<std::string, std::string>>{{"a.pdf", c.row}}));
  }
  cv::set_verify_child_program({});
}

TEST(FolderRun, TwoChildrenRunAtOnceWhenTheWidthAllowsIt) {
  FolderRig rig;
  // Each child answers only once the other exists: run one after another, the first would wait until its
  // deadline and give the limits row.
  rig.put("a.pdf", "meet 1");
  rig.put("b.pdf", "meet 2");
  const auto result = run_folder(rig, rig.options(2));
  ASSERT_EQ(result.entries.size(), 2u);
  EXPECT_EQ(result.entries[0].note, "sonuc: none");
  EXPECT_EQ(result.entries[1].note, "sonuc: none");
}

TEST(FolderRun, ACancelStopsEveryFileNotYetStartedAndClearsTheOnlineFlags) {
  ts::ScratchHome home;  // no settings file: online checks wanted, notice not yet answered
  FolderRig rig;
  const std::string eligible = "cevrim ici sorulabilir";
  rig.answer(eligible, answer_json(v::VerdictTr::Gecerli, "imza", true));
  rig.put("0.pdf", eligible);

  // Without a cancel, the eligible signature leaves the folder waiting for its online check.
  auto plain = run_folder(rig, rig.options(1));
  EXPECT_TRUE(plain.online_pending);
  EXPECT_TRUE(plain.online_notice);
  // The consent note reaches the signature whose timestamp authority could be asked.
  ASSERT_EQ(plain.entries.size(), 1u);
  EXPECT_EQ(plain.entries[0].note, "imza; " + std::string(dravik_zozo_derez::commands::kOnlineNotAskedNoteText));

  rig.put("a.pdf", "hold: waits for the cancel");
  rig.put("b.pdf", "bekleyen 1");
  rig.put("c.pdf", "bekleyen 2");
  const auto cancel = fresh_flag();
  std::optional<v::FolderVerifyResult> result;
  std::jthread runner([&] { result = run_folder(rig, rig.options(1), cancel); });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!rig.held() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(rig.held());
  cancel->store(true);
  runner.join();
  ASSERT_TRUE(result);
  const std::map<std::string, std::pair<std::string, std::string>> want = {
      {"0.pdf", {"GECERLI", plain.entries[0].note.value_or("")}},
      {"a.pdf", {"DOGRULANAMADI", kStopNote}},
      {"b.pdf", {"DOGRULANAMADI", kStopNote}},
      {"c.pdf", {"DOGRULANAMADI", kStopNote}},
  };
  EXPECT_EQ(rows_of(*result), want);
  EXPECT_FALSE(rig.seen("bekleyen 1"));
  EXPECT_FALSE(rig.seen("bekleyen 2"));
  EXPECT_FALSE(result->online_pending);
  EXPECT_FALSE(result->online_notice);
}

TEST(FolderRun, AnEarlierRowStandsInOnlyWhileTheFileAndItsOriginalAreUnchanged) {
  ts::ScratchHome home;
  FolderRig rig;
  rig.answer_default(answer_json(v::VerdictTr::Gecerli, "cevrim disi: @ORIGINAL@"));
  rig.put("a.pdf", "a");
  rig.put("b.pdf", "b");
  rig.put("c.pdf", "c");
  rig.put("s.txt.p7s", "");
  rig.put("s.txt", "imzali metin");
  // A detached signature over s.txt, made by openssl.
  const fs::path key = rig.folder().parent_path() / "k.pem";
  const fs::path cert = rig.folder().parent_path() / "c.pem";
  auto run = [](const std::vector<std::string>& argv) {
    return ts::run_process(argv, ts::environment_with({}), std::chrono::minutes(2)).exit_code;
  };
  ASSERT_EQ(run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", key.string(), "-out", cert.string(), "-subj", "/CN=Deneme", "-days", "30"}),
            std::optional<int>(0));
  ASSERT_EQ(run({"/usr/bin/openssl", "cms", "-sign", "-binary", "-outform", "DER", "-in",
                 (rig.folder() / "s.txt").string(), "-signer", cert.string(), "-inkey", key.string(), "-out",
                 (rig.folder() / "s.txt.p7s").string()}),
            std::optional<int>(0));
  const auto offline = run_folder(rig, rig.options(2));
  ASSERT_EQ(names_of(offline), (std::vector<std::string>{"a.pdf", "b.pdf", "c.pdf", "s.txt.p7s"}));

  rig.put("b.pdf", "b degisti");
  fs::rename(rig.folder() / "c.pdf", rig.folder() / "c2.pdf");
  rig.put("s.txt", "imzali metin degisti");
  // Every online child fails: only a.pdf is still the file its earlier row was made from.
  const auto online = run_folder(rig, rig.options(2, true), fresh_flag(), offline.entries);
  const std::map<std::string, std::pair<std::string, std::string>> want = {
      {"a.pdf", {"GECERLI", "cevrim disi: none"}},
      {"b.pdf", {"DOGRULANAMADI", kLimitsNote}},
      {"c2.pdf", {"DOGRULANAMADI", kLimitsNote}},
      {"s.txt.p7s", {"DOGRULANAMADI", kLimitsNote}},
  };
  EXPECT_EQ(rows_of(online), want);
  // The kept row is a copy, fingerprint included.
  EXPECT_EQ(online.entries[0].fingerprint, offline.entries[0].fingerprint);

  // A cancel during an online re-run skips no file: each child run ends at once and the earlier row, or the
  // stop note, stands in.
  rig.put("s.txt", "imzali metin");
  rig.put("b.pdf", "b ucuncu");
  const auto cancel = fresh_flag();
  cancel->store(true);
  const auto cancelled = run_folder(rig, rig.options(2), cancel, offline.entries);
  const std::map<std::string, std::pair<std::string, std::string>> want_cancelled = {
      {"a.pdf", {"GECERLI", "cevrim disi: none"}},
      {"b.pdf", {"DOGRULANAMADI", kStopNote}},
      {"c2.pdf", {"DOGRULANAMADI", kStopNote}},
      {"s.txt.p7s", {"GECERLI", "cevrim disi: imzali metin"}},
  };
  EXPECT_EQ(rows_of(cancelled), want_cancelled);
  EXPECT_FALSE(rig.seen("b ucuncu"));
}

}  // namespace
