// The sign commands' Turkish texts byte for byte, the engine-error log line and the self-check crash tag.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "json/strict.h"
#include "kit/log_capture.h"
#include "kit/wait_until.h"
#include "pades/error.h"
#include "sign/failure_texts.h"
#include "support/http_sink.h"
#include "telemetry/crash_client.h"
#include "telemetry/telemetry.h"

namespace {

using namespace dravik_zozo_derez::sign;
namespace pades = dravik_qes_core::pades;
using E = pades::PadesError;
using C = pades::TsaCheckCode;
using namespace std::chrono_literals;

// Two rows below, for different self-check codes, expect this one text. The user-facing message
// therefore does not depend on which check failed; the code itself is looked for in the log and in
// the crash report instead.
const std::string kSelfCheckText =
    "İmzalı belge kaydedilmeden önce yapılan son denetimden geçemedi; hatalı bir dosya oluşmaması için belge "
    "kaydedilmedi. Orijinal belgeniz değişmedi. Tekrar deneyin; sorun sürerse destek ekibine hata kodunu iletin.";
// Three rejection codes share this text, and the engine-error table expects it again for a
// rejected timestamp. The two message functions must therefore stay in step for the same code.
const std::string kNotForThis = "Zozo kaydedilmedi. Gelen zaman damgası bu imzaya ait değil. Lütfen tekrar deneyin.";
// Shared by the three certificate faults: wrong purpose, out of validity and untrusted chain. It
// tells the user that repeating does not help, which agrees with the retry table in the finishing
// tests, where these three codes are not retryable.
const std::string kTsaCert =
    "Zozo kaydedilmedi. Zaman damgası sunucusunun sertifikası doğrulanamadı. Tekrar denemek sonucu değiştirmez; "
    "farklı bir zaman damgası sunucusu seçin ya da destek ekibimize bildirin.";
const std::string kTsaSig = "Zozo kaydedilmedi. Zaman damgasının imzası doğrulanamadı. Lütfen tekrar deneyin.";
// A token time ahead of the local clock and one behind it get the same advice, so the text names
// no direction.
const std::string kClock =
    "Zozo kaydedilmedi. Zaman damgasındaki saat bilgisayarınızın saatiyle uyuşmuyor. Bilgisayarınızın tarih ve "
    "saatini kontrol edip tekrar deneyin.";

TEST(SignFailureTexts, TimestampRejectionPerCode) {
  const std::vector<std::pair<C, std::string>> rows = {
      {C::TsrMalformed, "Zozo kaydedilmedi. Zaman damgası yanıtı çözümlenemedi. Lütfen tekrar deneyin."},
      {C::TsrImprintAlgorithmMismatch, kNotForThis},
      {C::TsrImprintMismatch, kNotForThis},
      {C::TsrNonceMismatch, kNotForThis},
      {C::TsrTsaCertMissing, kTsaSig},
      {C::TsrSignatureInvalid, kTsaSig},
      {C::TsrUnverifiable,
       "Zozo kaydedilmedi. Bu zaman damgası sunucusunun kullandığı imza yöntemi desteklenmiyor. Farklı bir zaman "
       "damgası sunucusu seçin."},
      {C::TsaCertNotTimestamping, kTsaCert},
      {C::TsaCertOutOfValidity, kTsaCert},
      {C::TsaChainUntrusted, kTsaCert},
      {C::TsrGentimeInFuture, kClock},
      {C::TsrGentimeTooOld, kClock},
      {C::TsaCertRevoked,
       "Zozo kaydedilmedi. Zaman damgası sunucusunun sertifikası iptal edilmiş. Farklı bir zaman damgası sunucusu "
       "seçin ya da destek ekibimize bildirin."},
      {C::TsaRevocationUnchecked,
       "Zozo kaydedilmedi. Zaman damgası sunucusunun sertifika durumu (iptal listesi) denetlenemedi. Bağlantınızı "
       "kontrol edip tekrar deneyin; sorun sürerse farklı bir zaman damgası sunucusu seçin."},
  };
  // Keeps a row from being dropped unnoticed. A code newly added to the enum does not fail here by
  // itself; it needs its own row and a higher count.
  ASSERT_EQ(rows.size(), 14u);
  for (const auto& [code, text] : rows) {
    // Several rows expect identical text, so the code's name is printed to show which row failed.
    EXPECT_EQ(timestamp_rejection_message(code), text) << pades::tsa_check_code_name(code);
  }
}

TEST(SignFailureTexts, EngineErrorPerKind) {
  using SK = pades::SignerError::Kind;
  // Each row pairs an error with its full Turkish text. Most payloads must not show through: the
  // sizes 9000 and 8192, or the detail "no xref", are absent from the expected message. Role
  // errors and blocked signings do choose their text by payload, while the two signer failures, a
  // wrong PIN and a too small RSA key, both end in the generic text here.
  const std::vector<std::pair<E::Variant, std::string>> rows = {
      {E::ContentSizeInsufficient{9000, 8192}, "Zozo verisi ayrılan alana sığmadı. Lütfen tekrar deneyin."},
      {E::Pdf{"no xref"}, "PDF imzaya hazırlanamadı. Dosya bozuk veya desteklenmiyor olabilir."},
      {E::Cms{"encode"}, "Zozo paketi oluşturulamadı. Lütfen tekrar deneyin."},
      {E::UnsupportedKey{"dsa"}, "Bu sertifikanın anahtar türü desteklenmiyor."},
      {E::SignatureInvalid{}, "Zozo doğrulanamadı. Kartı çıkarıp takın ve yeniden deneyin."},
      {E::SignerRefMismatch{}, "Kullanılan sertifika beklenen sertifikayla eşleşmiyor. Belge imzalanmadı."},
      {E::InvalidRole{dravik_qes_core::text::RoleTextError::UnsupportedCharacter},
       "Rol adında desteklenmeyen karakter var. Yalnız Türkçe ve İngilizce harfler, rakamlar ve temel noktalama "
       "işaretleri kullanılabilir."},
      {E::InvalidRole{dravik_qes_core::text::RoleTextError::TooLong}, "Rol adı en fazla 255 karakter olabilir."},
      {E::Sign{{SK::PinIncorrect, "", 0}}, "Zozo işlemi tamamlanamadı. Lütfen tekrar deneyin."},
      {E::Sign{{SK::RsaTooSmall, "", 1024}}, "Zozo işlemi tamamlanamadı. Lütfen tekrar deneyin."},
      {E::TimestampRejected{C::TsrNonceMismatch}, kNotForThis},
      {E::SigningBlocked{pades::DocMdpRefusal::Certified},
       "Bu belge, önceki bir imza tarafından yeni imzalara kapatılmış. Zozo eklenirse doğrulama araçları o imzayı "
       "geçersiz gösterir. Belge imzalanmadı."},
      {E::SigningBlocked{pades::DocMdpRefusal::Encrypted},
       "Bu PDF şifrelenmiş (açılış parolası veya kullanım kısıtlamasıyla korunuyor olabilir). Lütfen şifrelenmemiş "
       "bir sürümünü seçin ya da belgeyi size gönderen kişiden isteyin; belge imzalanmadı."},
      {E::SigningBlocked{pades::DocMdpRefusal::AmbiguousStructure},
       "Bu PDF'in yapısı bozuk ya da belirsiz: farklı PDF okuyucuları belgeyi farklı gösterebilir, bu yüzden "
       "imzaladığınız içerik alıcının gördüğüyle aynı olmayabilir. Belge imzalanmadı ve değiştirilmedi. Belgeyi bir "
       "PDF programında açıp yeniden kaydedin (ya da PDF olarak yazdırın); yeni dosyayı imzalayın."},
      {E::SelfCheckFailed{pades::SelfCheckCode::Kripto}, kSelfCheckText},
      {E::SelfCheckFailed{pades::SelfCheckCode::Onek}, kSelfCheckText},
      {E::NotImplemented{"B-LTA"}, "Bu imza türü henüz desteklenmiyor."},
      {E::Appearance{"no image"},
       "İmzanın görünümü çizilemedi. Lütfen tekrar deneyin; sorun sürerse programı yeniden kurun."},
  };
  for (const auto& [variant, text] : rows) {
    // The rows hold the bare variant, so it is wrapped before the call. On a mismatch the English
    // display text identifies the row, which the shared Turkish texts could not do.
    const E error(variant);
    EXPECT_EQ(sign_error_message(error), text) << error.display();
  }
}

TEST(SignFailureTexts, EngineErrorIsLoggedInEnglish) {
  // The returned messages are discarded because the log line is a side effect of building them.
  // The filter admits this target at error level, so writing the line at a lower level or under
  // another target would make the searches below fail.
  const std::string log = dravik_test::capture_log("dravik_zozo_derez::commands::sign=error", [] {
    (void)sign_error_message(E::pdf("xref stream is broken"));
    (void)sign_error_message(E(E::SelfCheckFailed{pades::SelfCheckCode::Xref}));
  });
  // The line is a fixed prefix followed by the error's display text, so the parser detail that the
  // user never sees is kept for support.
  EXPECT_NE(log.find("pades engine error: pades: could not parse input PDF: xref stream is broken"), std::string::npos)
      << log;
  // For a self-check failure the log names the individual check, which the shared Turkish text
  // leaves out.
  EXPECT_NE(log.find("pades engine error: pades: output self-check failed (OZ_DENETIM_XREF)"), std::string::npos)
      << log;
  // These words open the user's message for the first error. Finding them would mean that the
  // translated text had been logged as well.
  EXPECT_EQ(log.find("PDF imzaya"), std::string::npos) << log;
}

// A self-check failure tags the crash-report context: the next report that
// reaches the loopback sink carries the check's code as `oz_denetim`.
TEST(SignFailureTexts, SelfCheckTagReachesTheCrashSink) {
  dravik_zozo_derez::testsupport::HttpSink sink;
  auto options = dravik_zozo_derez::telemetry::default_crash_client_options();
  // The port is asked of the running sink, so the sink has to exist before the options are
  // completed and the client is started.
  options.dsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(sink.port()) + "/3";
  auto client = dravik_zozo_derez::telemetry::init_telemetry(2, options);
  // The client is dereferenced by the flush below, so a failed start has to end the test here.
  ASSERT_TRUE(client);
  (void)sign_error_message(E(E::SelfCheckFailed{pades::SelfCheckCode::ZozoSayisi}));
  dravik_zozo_derez::telemetry::report_telemetry_event("oz_denetim", "OZ_DENETIM_ZOZO_SAYISI");
  // Sending must have finished before the sink is read; otherwise the test would race against the
  // delivery.
  ASSERT_TRUE(client->flush(dravik_test::kLongWait));
  auto reqs = sink.wait_for(1, dravik_test::kLongWait);
  ASSERT_EQ(reqs.size(), 1u);
  const std::string& body = reqs[0].body;
  // The body is expected as two header lines followed by the event. The inner search finds the
  // first line feed and the outer one the second, so the event starts at l2 + 1.
  auto l2 = body.find('\n', body.find('\n') + 1);
  // The length leaves out the line feed at the end. For a body "A\nB\nC\n" of 6 bytes, l2 is 3 and
  // the slice is 1 byte from offset 4, which is "C". A body with no final line feed would lose its
  // closing brace and fail to parse.
  auto event = dravik_qes_core::json::parse_strict(body.substr(l2 + 1, body.size() - l2 - 2));
  ASSERT_TRUE(event.has_value()) << body;
  EXPECT_EQ(event->at("tags").at("oz_denetim"), "OZ_DENETIM_ZOZO_SAYISI") << body;
}

TEST(SignFailureTexts, LevelParsing) {
  // A result of -1 marks a level that must be refused; 0 to 3 are the accepted levels in rising
  // order. An absent level means B-B, while matching is exact: lower case, a space at either end
  // or an extra character is refused rather than corrected.
  const std::vector<std::pair<std::optional<std::string>, int>> rows = {
      {std::nullopt, 0}, {"B-B", 0}, {"B-T", 1}, {"B-LT", 2}, {"B-LTA", 3},
      {"b-t", -1},       {" B-T", -1}, {"B-T ", -1}, {"", -1}, {"B-LTA2", -1},
  };
  for (const auto& [in, out] : rows) {
    auto r = parse_pades_level(in);
    if (out < 0) {
      // Dereferencing the input is fine in this branch because the one row without a value expects
      // 0 and goes to the other branch.
      ASSERT_FALSE(r.has_value()) << *in;
      // The same sentence is expected for the engine's own unsupported-level error, so the user
      // reads one wording wherever the refusal arises.
      EXPECT_EQ(r.error(), "Bu imza türü henüz desteklenmiyor.");
    } else {
      ASSERT_TRUE(r.has_value()) << in.value_or("(absent)");
      EXPECT_EQ(*r, out);
    }
  }
  // The refusal leaves a warning that quotes the level exactly as it was received, since the
  // Turkish text does not say what was asked for.
  const std::string log = dravik_test::capture_log("dravik_zozo_derez::commands::sign=warn",
                                                   [] { (void)parse_pades_level(std::string("b-lt")); });
  EXPECT_NE(log.find("unsupported requested level: b-lt"), std::string::npos) << log;
}

TEST(SignFailureTexts, NoticesAndSmallTexts) {
  EXPECT_EQ(login_required_message(true), std::nullopt);
  EXPECT_EQ(login_required_message(false), "İmzalamak için lütfen önce giriş yapın.");
  // Both key-size messages end in this part; only the opening changes. A length of 0 stands for
  // one that could not be read, so no "0 bit" may appear.
  const std::string tail =
      "; yeni imza için en az 2048 bit gerekir. Bu sertifikayla imza atılamaz. Yeni bir sertifika için elektronik "
      "sertifika hizmet sağlayıcınıza başvurun.";
  EXPECT_EQ(rsa_key_size_message(1024), "Bu sertifikanın RSA anahtarı 1024 bit" + tail);
  EXPECT_EQ(rsa_key_size_message(0), "Bu sertifikanın RSA anahtarının uzunluğu okunamadı" + tail);
  // A code that is already known wins over the waiver. The general waiver code is used only when
  // there is none, and without a waiver nothing is invented.
  EXPECT_EQ(waived_timestamp_code(std::string("LTV_INCOMPLETE"), true), "LTV_INCOMPLETE");
  EXPECT_EQ(waived_timestamp_code(std::nullopt, true), "TIMESTAMP_WAIVED");
  EXPECT_EQ(waived_timestamp_code(std::nullopt, false), std::nullopt);
  // The notice is kept in two parts because the sentence about the archive timestamp is inserted
  // between them, not appended.
  const std::string head =
      "Uzun dönem doğrulama için gereken sertifika iptal durumu bilgilerinin bir kısmı alınamadı; belge zaman damgalı "
      "imza (B-T) olarak kaydedildi.";
  const std::string end =
      " Uzun dönem seviyesi gerekiyorsa internet bağlantınızı kontrol edip daha sonra belgenin imzasız aslını yeniden "
      "imzalayabilirsiniz.";
  EXPECT_EQ(ltv_degraded_notice(false), head + end);
  EXPECT_EQ(ltv_degraded_notice(true), head + " Bu nedenle arşiv zaman damgası da eklenmedi." + end);
}

TEST(SignFailureTexts, FileReading) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("sign-file-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto ok = dir / "a.pdf";
  // A large file with a single different byte shows whether a read in pieces loses, repeats or
  // reorders data, which uniform content would partly hide. It is no real PDF, so the reader is
  // also shown not to judge the content.
  std::string content(200000, 'x');
  content[123456] = 'y';
  std::ofstream(ok, std::ios::binary) << content;
  // Despite its name the function returns the file's bytes on success; the Turkish text is its
  // error side.
  auto bytes = file_error_message(ok);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), content);
  EXPECT_EQ(file_error_message(dir / "yok.pdf").error(), "Dosya bulunamadı. Taşınmış veya silinmiş olabilir.");
  // Here a regular file stands where a folder is needed. The system reports that differently from
  // a missing name, yet the user must get the same text.
  EXPECT_EQ(file_error_message(ok / "alt.pdf").error(), "Dosya bulunamadı. Taşınmış veya silinmiş olabilir.");
  // What is no document says so and names the name chosen; trying again could not help.
  const auto fifo = dir / "kuyruk.pdf";
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // The refusal must come without such a wait, or the test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto device = dir / "aygit.pdf";
  // The link is followed to find out that it leads to a device, but the message must carry the
  // link's own name, the one the user chose.
  std::filesystem::create_symlink("/dev/null", device);
  const std::pair<std::filesystem::path, std::string> refused[] = {
      {dir, "\"" + dir.filename().string() + "\" bir klasör; yalnızca diskteki PDF dosyaları açılabilir."},
      {fifo, "\"kuyruk.pdf\" bir dosya değil, adlandırılmış bir boru (FIFO); yalnızca diskteki PDF dosyaları açılabilir."},
      {device, "\"aygit.pdf\" bir dosya değil, bir aygıt; yalnızca diskteki PDF dosyaları açılabilir."},
  };
  for (const auto& [path, text] : refused) EXPECT_EQ(file_error_message(path).error(), text) << path;
  // Root reads files regardless of their permission bits, so the refusal cannot be provoked when
  // the tests run as root.
  if (::geteuid() != 0) {
    const auto locked = dir / "kilitli.pdf";
    std::ofstream(locked) << "x";
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(file_error_message(locked).error(), "Dosyaya erişim izni yok. Dosya izinlerini kontrol edin.");
  }
  // Removing a file needs write permission on its folder, not on the file, so the one with mode 0
  // goes too.
  std::filesystem::remove_all(dir);
}

}  // namespace
