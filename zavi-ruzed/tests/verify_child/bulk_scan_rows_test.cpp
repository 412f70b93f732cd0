// The bulk scan rows over a stub scan child (its facts follow the document's first line): rows for
// unreadable, killed, cancelled and limited files, the blocking codes, and the digests recorded.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "bulk/scan_registry.h"
#include "child/child_program_locator.h"
#include "support/run_process.h"
#include "support/scan_stub_child.h"
#include "verify_child/bulk_scan_rows.h"

namespace {
namespace fs = std::filesystem;
namespace vc = dravik_zozo_derez::verify_child;
namespace bulk = dravik_zozo_derez::bulk;
namespace ts = dravik_zozo_derez::testsupport;


class BulkScanRows : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "bulk-rows-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    const fs::path script = dir_ / "stub.py";
    std::ofstream(script) << ts::scan_stub_child_script(dir_);
    fs::permissions(script, fs::perms::owner_all);
    stub_ = dravik_qes_core::child::fixed_program(script.string());
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string file(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  std::string sha256sum(const std::string& path) {
    auto r = ts::run_process({"/usr/bin/sha256sum", path}, ts::environment_with({}));
    return r.out.substr(0, 64);
  }
  static std::string hex(const std::array<std::uint8_t, 32>& d) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : d) {
      out += digits[b >> 4];
      out += digits[b & 15];
    }
    return out;
  }

  fs::path dir_;
  dravik_qes_core::child::ProgramLocator stub_;
  bulk::BulkScanRegistry registry_;
};

TEST_F(BulkScanRows, RowsFollowTheFactsAndTheFilesThatCouldNotBeRead) {
  const std::string plain = file("a.pdf", "{\"pages\":2,\"title\":\"Rapor\",\"signing_blocked\":null}\n%PDF");
  const std::string certified =
      file("b.pdf", "{\"pages\":1,\"title\":\"Sertifikali\",\"signing_blocked\":\"BELGE_SERTIFIKALI\"}\n%PDF");
  const std::string odd = file("c.pdf", "{\"pages\":1,\"title\":null,\"signing_blocked\":\"\"}\n%PDF");
  const std::string encrypted =
      file("d.pdf", "{\"pages\":4,\"title\":\"T\",\"signing_blocked\":\"PDF_ENCRYPTED_REJECTED\"}\n/Encrypt 5 0 R");
  const std::string no_pages = file("e.pdf", "{\"pages\":null,\"title\":\"X\",\"signing_blocked\":null}\n");
  const std::string crash = file("f.pdf", "crash\n");
  const std::string missing = (dir_ / "gone.pdf").string();
  const std::string big = file("big.pdf", "");
  fs::resize_file(big, vc::kBulkScanMaxBytes + 1);  // sparse; the child would refuse it
  const std::string fifo = (dir_ / "pipe.pdf").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: reading it would hang
  const std::string after = file("g.pdf", "{\"pages\":9,\"title\":null,\"signing_blocked\":null}\n");
  // A folder that took a listed file's name after the listing: opened, never read, and its size is none of
  // the row's business.
  const std::string folder = (dir_ / "klasor.pdf").string();
  fs::create_directory(folder);
  for (int i = 0; i < 64; ++i) file("klasor.pdf/icerik-" + std::to_string(i) + "-uzun-bir-dosya-adi.pdf", "x");

  const auto rows = vc::bulk_scan_rows({plain, certified, odd, encrypted, no_pages, crash, missing, big, fifo, after, folder},
                                       std::make_shared<std::atomic<bool>>(false), registry_, stub_);
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(rows[0].name, "a.pdf");
  EXPECT_EQ(rows[0].page_count, std::optional<std::uint64_t>(2));
  EXPECT_EQ(rows[0].title, std::optional<std::string>("Rapor"));
  EXPECT_TRUE(rows[0].readable);
  EXPECT_EQ(rows[0].size_bytes, fs::file_size(plain));

  EXPECT_EQ(rows[1].signing_blocked_code, std::optional<std::string>("BELGE_SERTIFIKALI"));
  EXPECT_EQ(rows[1].signing_blocked,
            std::optional<std::string>("Bu belge, önceki bir imza tarafından yeni imzalara kapatılmış. Zozo eklenirse "
                                       "doğrulama araçları o imzayı geçersiz gösterir. Bu belge imzalanamaz."));
  EXPECT_EQ(rows[1].title, std::optional<std::string>("Sertifikali"));
  EXPECT_FALSE(rows[1].readable);
  EXPECT_EQ(rows[2].signing_blocked_code, std::optional<std::string>("BELGE_IZINLERI_OKUNAMADI"));
  EXPECT_EQ(rows[2].signing_blocked, std::optional<std::string>("Belgenin değişiklik izinleri okunamadı. Önceki "
                                                                "imzaları korumak için bu belge imzalanamaz."));

  EXPECT_TRUE(rows[3].encrypted);
  EXPECT_FALSE(rows[3].readable);
  EXPECT_EQ(rows[3].page_count, std::optional<std::uint64_t>(4));
  EXPECT_EQ(rows[3].title, std::nullopt);
  EXPECT_EQ(rows[3].signing_blocked_code, std::nullopt);

  for (std::size_t i : {4u, 5u}) {  // no page count; a killed child
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].page_count, std::nullopt);
    EXPECT_EQ(rows[i].title, std::nullopt);
    EXPECT_FALSE(rows[i].readable);
    EXPECT_FALSE(rows[i].stopped);
    EXPECT_GT(rows[i].size_bytes, 0u);
  }
  EXPECT_EQ(rows[6].size_bytes, 0u);
  EXPECT_EQ(rows[7].size_bytes, vc::kBulkScanMaxBytes + 1);  // from the file system, never read
  EXPECT_FALSE(rows[7].readable);
  EXPECT_FALSE(rows[8].readable);
  EXPECT_FALSE(rows[8].stopped);
  EXPECT_EQ(rows[8].size_bytes, 0u);
  struct stat folder_stat {};
  ASSERT_EQ(::stat(folder.c_str(), &folder_stat), 0);
  ASSERT_GT(folder_stat.st_size, 0);  // what a row that took the file system's word would show
  EXPECT_FALSE(rows[10].readable);
  EXPECT_FALSE(rows[10].stopped);
  EXPECT_EQ(rows[10].size_bytes, 0u);
  EXPECT_EQ(rows[10].name, "klasor.pdf");
  EXPECT_EQ(rows[9].page_count, std::optional<std::uint64_t>(9));  // the scan went on

  // Recorded: every scan with a page count, under its digest; nothing for the others.
  for (const std::string& p : {plain, certified, encrypted, after}) {
    const auto record = registry_.find(p);
    ASSERT_TRUE(record) << p;
    EXPECT_EQ(hex(record->sha256), sha256sum(p));
  }
  EXPECT_TRUE(registry_.find(plain)->signable);
  EXPECT_FALSE(registry_.find(encrypted)->signable);
  for (const std::string& p : {no_pages, crash, missing, big, fifo, folder}) EXPECT_FALSE(registry_.find(p)) << p;
}

// A name that is not UTF-8, in the file or in a folder of its path: the page could only send back a lossy
// path, so the row is not signable and says why, whatever else the scan found; a blocking code of the
// document itself comes first, and an encrypted one stays the encrypted row.
TEST_F(BulkScanRows, APathThatIsNotUtf8IsListedAsNotSignableWithItsReason) {
  const std::string facts = "{\"pages\":3,\"title\":\"Rapor\",\"signing_blocked\":null}\n%PDF";
  const std::string odd_name = file("rapor\xFE.pdf", facts);
  fs::create_directory(dir_ / "kla\xF6s\xF6r");
  const std::string odd_folder = file("kla\xF6s\xF6r/temiz.pdf", facts);
  const std::string blocked =
      file("sertifikali\xFF.pdf", "{\"pages\":1,\"title\":null,\"signing_blocked\":\"BELGE_SERTIFIKALI\"}\n");
  const std::string encrypted =
      file("sifreli\xFF.pdf", "{\"pages\":1,\"title\":null,\"signing_blocked\":null}\n/Encrypt 5 0 R");
  const std::string plain = file("d\xC3\xBCz.pdf", facts);  // "düz", valid UTF-8

  const auto rows = vc::bulk_scan_rows({odd_name, odd_folder, blocked, encrypted, plain},
                                       std::make_shared<std::atomic<bool>>(false), registry_, stub_);
  ASSERT_EQ(rows.size(), 5u);
  for (std::size_t i : {0u, 1u}) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(rows[i].readable);
    EXPECT_EQ(rows[i].signing_blocked_code, std::optional<std::string>("DOSYA_ADI_GECERSIZ"));
    EXPECT_EQ(rows[i].signing_blocked, std::optional<std::string>(std::string(bulk::kPathNotUtf8Text)));
    EXPECT_EQ(rows[i].page_count, std::optional<std::uint64_t>(3));
    EXPECT_EQ(rows[i].title, std::optional<std::string>("Rapor"));
  }
  EXPECT_EQ(rows[0].name, "belge.pdf");
  EXPECT_EQ(rows[1].name, "temiz.pdf");
  EXPECT_EQ(rows[2].signing_blocked_code, std::optional<std::string>("BELGE_SERTIFIKALI"));
  EXPECT_TRUE(rows[3].encrypted);
  EXPECT_EQ(rows[3].signing_blocked_code, std::nullopt);
  EXPECT_FALSE(rows[3].readable);
  EXPECT_TRUE(rows[4].readable);
  EXPECT_EQ(rows[4].signing_blocked_code, std::nullopt);
  // Recorded as scanned but not signable: the run refuses them even by their raw paths.
  for (const std::string& p : {odd_name, odd_folder}) {
    const auto record = registry_.find(p);
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->signable);
  }
  EXPECT_TRUE(registry_.find(plain)->signable);
}

TEST_F(BulkScanRows, ACancelDuringTheThirdRunStopsItAndEveryLaterFile) {
  const std::string one = file("1.pdf", "{\"pages\":1,\"title\":null,\"signing_blocked\":null}\n");
  const std::string two = file("2.pdf", "{\"pages\":2,\"title\":null,\"signing_blocked\":null}\n");
  const std::string three = file("3.pdf", "hold\n");
  const std::string four = file("4.pdf", "{\"pages\":4,\"title\":null,\"signing_blocked\":null}\n");
  const auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread canceller([&] {
    // Bounded, so that a stub that never holds cannot hang the test; the run then fails its checks.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!fs::exists(dir_ / "held") && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    cancel->store(true);
  });
  const auto rows = vc::bulk_scan_rows({one, two, three, four}, cancel, registry_, stub_);
  canceller.join();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].page_count, std::optional<std::uint64_t>(2));
  EXPECT_TRUE(rows[2].stopped);
  EXPECT_TRUE(rows[3].stopped);
  EXPECT_EQ(rows[3].size_bytes, fs::file_size(four));
  EXPECT_EQ(rows[3].page_count, std::nullopt);
  EXPECT_FALSE(registry_.find(four));
}

TEST_F(BulkScanRows, AFileLongerThanItsReportedSizeIsReadToItsEnd) {
  // A /proc file reports size 0 and still holds bytes, as a file that grew after its size was taken does.
  const std::string path = "/proc/self/cmdline";
  std::ifstream in(path, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(content.empty());
  ASSERT_EQ(fs::file_size(path), 0u);
  const auto rows = vc::bulk_scan_rows({path}, std::make_shared<std::atomic<bool>>(false), registry_, stub_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].size_bytes, content.size());  // what was read, not the size reported
  EXPECT_FALSE(rows[0].stopped);
  EXPECT_FALSE(rows[0].readable);  // the stub's answer is no scan result
}

TEST_F(BulkScanRows, OnlyTheFirstHundredThousandFilesAreScanned) {
  std::vector<std::string> paths;
  for (int i = 0; i < 100000; ++i) paths.push_back((dir_ / ("missing-" + std::to_string(i) + ".pdf")).string());
  const std::string real = file("real.pdf", "{\"pages\":1,\"title\":null,\"signing_blocked\":null}\n");
  paths.push_back(real);
  const auto rows = vc::bulk_scan_rows(paths, std::make_shared<std::atomic<bool>>(false), registry_, stub_);
  ASSERT_EQ(rows.size(), 100001u);
  EXPECT_FALSE(rows[99999].stopped);
  EXPECT_TRUE(rows.back().stopped);
  EXPECT_EQ(rows.back().size_bytes, fs::file_size(real));
  EXPECT_FALSE(registry_.find(real));
}

}  // namespace

namespace {

// Each way a file fails to be read gives its own reason on the row; readable, blocked and encrypted rows carry
// none. The signature count the scan reports reaches the row.
TEST_F(BulkScanRows, UnreadableRowsSayWhyAndScannedRowsCountTheirSignatures) {
  const std::string missing = (dir_ / "gone.pdf").string();
  const std::string fifo = (dir_ / "pipe.pdf").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = (dir_ / "klasor.pdf").string();
  fs::create_directory(folder);
  const std::string big = file("big.pdf", "");
  fs::resize_file(big, vc::kBulkScanMaxBytes + 1);
  const std::string crash = file("crash.pdf", "crash\n");
  const std::string no_pages = file("nopdf.pdf", "{\"pages\":null,\"title\":null,\"signing_blocked\":null}\n");
  const std::string empty = file("bos.pdf", "");
  const std::string signed_twice =
      file("imzali.pdf", "{\"pages\":1,\"title\":null,\"signing_blocked\":null,\"signatures\":2}\n");
  const std::string unsigned_pdf = file("yeni.pdf", "{\"pages\":1,\"title\":null,\"signing_blocked\":null,\"signatures\":0}\n");
  const std::string older_child = file("eski.pdf", "{\"pages\":1,\"title\":null,\"signing_blocked\":null}\n");
  const std::string blocked =
      file("kapali.pdf", "{\"pages\":1,\"title\":null,\"signing_blocked\":\"BELGE_SERTIFIKALI\",\"signatures\":1}\n");
  // Even were a child to count signatures in an encrypted file, its row tells none, as it tells no title.
  const std::string encrypted =
      file("sifreli.pdf", "{\"pages\":1,\"title\":null,\"signing_blocked\":null,\"signatures\":1}\n/Encrypt 5 0 R");

  struct Case {
    std::string path;
    std::optional<std::string> code;
    std::optional<std::string> text;
    std::optional<std::uint64_t> signatures;
  };
  const Case cases[] = {
      {missing, "DOSYA_ACILAMADI",
       "Dosya açılamadı: silinmiş, taşınmış, başka bir program tarafından kilitlenmiş ya da okuma izni yok.", {}},
      {fifo, "DOSYA_DEGIL", "Bu ad artık bir dosyayı değil, bir klasörü ya da özel bir dosyayı gösteriyor.", {}},
      {folder, "DOSYA_DEGIL", "Bu ad artık bir dosyayı değil, bir klasörü ya da özel bir dosyayı gösteriyor.", {}},
      {big, "DOSYA_COK_BUYUK", "Dosya çok büyük (600 MB üzeri); incelenemedi.", {}},
      {crash, "BELGE_INCELENEMEDI", "Belge incelenemedi; dosya bozuk olabilir.", {}},
      {no_pages, "PDF_ACILAMADI", "Dosya PDF olarak açılamadı; bozuk ya da PDF değil.", {}},
      {empty, "PDF_ACILAMADI", "Dosya boş (0 bayt); imzalanacak bir PDF içeriği yok.", {}},
      {signed_twice, {}, {}, 2},
      {unsigned_pdf, {}, {}, 0},
      {older_child, {}, {}, {}},
      {blocked, {}, {}, 1},
      {encrypted, {}, {}, {}},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases) paths.push_back(c.path);
  const auto rows = vc::bulk_scan_rows(paths, std::make_shared<std::atomic<bool>>(false), registry_, stub_);
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(cases[i].path);
    EXPECT_EQ(rows[i].unreadable_reason_code, cases[i].code);
    EXPECT_EQ(rows[i].unreadable_reason, cases[i].text);
    EXPECT_EQ(rows[i].signature_count, cases[i].signatures);
  }
  EXPECT_TRUE(rows[7].readable);
  EXPECT_FALSE(rows[10].readable);
  EXPECT_EQ(rows[6].size_bytes, 0u);
}

}  // namespace
