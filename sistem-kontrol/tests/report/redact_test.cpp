#include "report/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using dravik_sistem_kontrol::report::report_redact;

struct Case {
  const char* in;
  const char* out;
};

TEST(ReportRedact, MasksPersonalDataAsSpecified) {
  const Case cases[] = {
      {R"(C:\Users\ali\Belgeler\sozlesme.pdf)", R"(C:\Users\<user>\Belgeler\<file>.pdf)"},
      {"/home/ali/belge.pdf", "/home/<user>/<file>.pdf"},
      {"/HOME/Ali/x", "/HOME/<user>/x"},
      {"https://ali:s3cret@example.com/docs/rapor.pdf", "https://<gizli>@example.com/docs/<file>.pdf"},
      {"http://example.com/a", "http://example.com/a"},
      {"/archive.tar.gz", "/<file>.gz"},
      {"/opt/vendor/lib", "/opt/vendor/lib"},
      {"/opt/vendor/README", "/opt/vendor/README"},
      {"yaz: ali.veli@example.com.tr tamam", "yaz: <e-posta> tamam"},
      {"CN = Ali Veli, O=Kurum", "CN=<gizli>, O=Kurum"},
      {"cn=ali, ou=Birim", "cn=<gizli>, ou=<gizli>"},
      {R"(SERIALNUMBER="12 34, 56", C=TR)", "SERIALNUMBER=<gizli>, C=TR"},
      {"OID.2.5.4.5=TC123", "OID.2.5.4.5=<gizli>"},
      {"tckn 12345678901", "tckn ***********"},
      {"kod 123456789", "kod 123456789"},
      {"pnotr-1234", "pnotr-****"},
      {"hiçbir şey yok", "hiçbir şey yok"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(report_redact(c.in), c.out) << "input: " << c.in;
  }
}

// The file-name step is the rule exactly as written: any name part up to its last dot within 120 characters
// and any extension of letters or digits. Names that leave this computer hidden matter more than the
// readability of the check's own texts ("PC/SC", versions, dates), which lose their tails too.
TEST(ReportRedact, FileNameStepHidesEveryNameWithAnExtension) {
  const Case cases[] = {
      // Digits-only extensions, anywhere.
      {"/mnt/usb/Ahmet_Yilmaz_sozlesme.001", "/mnt/usb/<file>.001"},
      {R"(D:\Yedek\musteri_listesi.2024)", R"(D:\Yedek\<file>.2024)"},
      {"/a/yedek.2024", "/a/<file>.2024"},
      {"/home/ali/belge.001", "/home/<user>/<file>.001"},
      {R"(C:\Users\ali\Belgeler\Kira Sözleşmesi.2024)", R"(C:\Users\<user>\Belgeler\<file>.2024)"},
      {"/home/ali/yedek/arşiv.7: okunamadı", "/home/<user>/yedek/<file>.7: okunamadı"},
      {"/a/kayit.7z", "/a/<file>.7z"},
      // Brackets, paired or not, are part of a name.
      {"/Kira Sözleşmesi.pdf", "/<file>.pdf"},
      {"/Rapor (1).pdf", "/<file>.pdf"},
      {"/tmp/son [v2] hali.p7s", "/tmp/<file>.p7s"},
      {"/home/ali/Sözleşme (son.pdf", "/home/<user>/<file>.pdf"},
      {R"(C:\Users\ali\x)y.pdf)", R"(C:\Users\<user>\<file>.pdf)"},
      {"/tmp/taslak [eski.docx açılamadı", "/tmp/<file>.docx açılamadı"},
      {"/tmp/a]b.p7s", "/tmp/<file>.p7s"},
      {"Okunamadı: /tmp/Rapor (1) (son.pdf", "Okunamadı: /tmp/<file>.pdf"},
      {"(bkz. /tmp/x) y.pdf", "(bkz. /tmp/<file>.pdf"},
      // The name runs to the last dot that an extension follows.
      {"/home/ali/a.pdf sürüm 1.2", "/home/<user>/<file>.2"},
      {"PC/SC servisi çalışmıyor (pcscd.socket etkin: false).", "PC/<file>.socket etkin: false)."},
      {"Örnek SM/Kurum sertifikasının süresi 15.03.2027 tarihinde doluyor.", "Örnek SM/<file>.2027 tarihinde doluyor."},
      {"https://dravik.com.tr/indir/updates/x/linux/x86_64/1.2.3 → HTTP 204",
       "https://dravik.com.tr/indir/updates/x/linux/x86_64/<file>.3 → HTTP 204"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(report_redact(c.in), c.out) << "input: " << c.in;
  }
}

TEST(ReportRedact, DottedAndDotlessIAreNotFoldedIntoKeywords) {
  // Python's re would fold "İ" to "i" and mask this; PCRE2 compares Unicode
  // case folds, in which "İ" is no "i", and that answer stands.
  EXPECT_EQ(report_redact("TİTLE=Müdür"), "TİTLE=Müdür");
  EXPECT_EQ(report_redact("TITLE=Müdür"), "TITLE=<gizli>");
}

TEST(ReportRedact, FileNameAtStartOfTextIsAlwaysReplaced) {
  // A "//" separator at the very start has no ":" before it.
  EXPECT_EQ(report_redact("//server.local"), "//<file>.local");
  EXPECT_EQ(report_redact("x://host.example/"), "x://host.example/");
}

TEST(ReportRedact, StepsRunInOrderOverEachOthersResult) {
  // The user folder step runs before the file-name step, the e-mail step before
  // the certificate attribute step (E= would otherwise catch the address).
  EXPECT_EQ(report_redact("E=ali@example.com"), "E=<gizli>");
  EXPECT_EQ(report_redact("/home/veli/.config/app.json"), "/home/<user>/.config/<file>.json");
  // The name part of a path may hold blanks: the match runs to the last dot.
  EXPECT_EQ(report_redact("/x.pdf ve b.txt"), "/<file>.txt");
}

TEST(ReportRedact, HandlesInvalidUtf8AndLongInputWithoutLosingMasks) {
  std::string bad = "x\xff\xfe /home/ali/a.pdf";
  EXPECT_EQ(report_redact(bad), "x\xff\xfe /home/<user>/<file>.pdf");

  std::string long_value = "CN=" + std::string(200000, 'a') + ", O=K";
  EXPECT_EQ(report_redact(long_value), "CN=<gizli>, O=K");
}

TEST(ReportRedact, PatternsAreSharedSafelyBetweenThreads) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { results[i] = report_redact("a@b.co /home/ali/x.pdf"); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "<e-posta> /home/<user>/<file>.pdf");
}

TEST(ReportRedact, SharedPatternsOfTheCardSoftwareSummary) {
  using namespace dravik_sistem_kontrol::report;
  std::string text = "load failed: CKR_TOKEN_NOT_PRESENT code=None signal=Some(11) code: -5";
  std::vector<std::string> ckr;
  ckr_name_pattern().for_each_match(text, [&](const PatternMatch& m) { ckr.emplace_back(m.group(text, 0)); });
  EXPECT_EQ(ckr, std::vector<std::string>{"CKR_TOKEN_NOT_PRESENT"});
  auto sig = signal_pattern().find(text);
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->group(text, 1), "11");
  auto code = exit_code_pattern().find(text);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->group(text, 1), "-5");
}

}  // namespace
