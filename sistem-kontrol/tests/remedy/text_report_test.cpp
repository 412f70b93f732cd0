#include "remedy/text_report.h"

#include <gtest/gtest.h>

#include <memory>

#include "run/state.h"

namespace dravik_sistem_kontrol::remedy {
namespace {

using engine::CheckItemId;
using engine::RemedyCode;

ProductPlaces places() { return {"dravik.com", "api.dravik.com", "durum.dravik.com", "app.dravik.com", "destek@dravik.com"}; }

engine::CheckRun sample_run() {
  engine::CheckRun run;
  run.check_time = "2026-01-01T00:30:00.12+03:00";
  run.app_version = "1.4.0";
  run.platform_text = "linux (x86_64)";
  engine::StepOutcome internet = engine::outcome_pass(CheckItemId::Internet, "İnternet bağlantısı çalışıyor.");
  internet.elapsed_ms = 12;
  engine::StepOutcome api = engine::outcome_fail(CheckItemId::DravikApi, RemedyCode::AgEngeli,
                                                 "Bağlantı kurulamadı: /home/ali/kayit.log");
  api.raw = "https://ali:gizli@api.dravik.com/health → Tls";
  api.elapsed_ms = 5003;
  api.from_previous_run = "2025-12-31T23:59:59+03:00";
  run.rows = {internet, api};
  return run;
}

TEST(TextReport, GoldenText) {
  EXPECT_EQ(system_check_text_report(sample_run(), places()),
            "Dravik Sistem Kontrolü raporu\n"
            "Uygulama: Dravik Vozavavu 1.4.0\n"
            "İşletim sistemi: linux (x86_64)\n"
            "Kontrol zamanı: 2026-01-01T00:30:00.12+03:00\n"
            "Bu rapor yalnız bu bilgisayarda oluşturuldu; otomatik olarak gönderilmedi.\n"
            "\n"
            "[GEÇTİ] İnternet bağlantısı\n"
            "  İnternet bağlantısı çalışıyor.\n"
            "  süre: 12 ms\n"
            "[BAŞARISIZ] dravik.com erişimi\n"
            "  Bağlantı kurulamadı: /home/<user>/<file>.log\n"
            "  kod: AG_ENGELI\n"
            "  ayrıntı: https://<gizli>@api.dravik.com/health → Tls\n"
            "  süre: 5003 ms\n"
            "  (önceki koşudan: 2025-12-31T23:59:59+03:00)\n");
}

TEST(TextReport, EditionNamesEmptyTimeAndNoRows) {
  struct Case {
    bool edition;
    const char* check_time;
    const char* app_line;
    const char* time_line;
  };
  const Case cases[] = {
      {false, "2026-01-01T00:30:00+03:00", "Uygulama: Dravik Vozavavu 2.0.1\n", "Kontrol zamanı: 2026-01-01T00:30:00+03:00\n"},
      {true, "", "Uygulama: Dravik Zozo Aracı 2.0.1\n", "Kontrol zamanı: \n"},
  };
  for (const Case& c : cases) {
    engine::CheckRun run;
    run.edition_flag = c.edition;
    run.app_version = "2.0.1";
    run.check_time = c.check_time;
    run.platform_text = "linux (aarch64)";
    const std::string text = system_check_text_report(run, places());
    EXPECT_EQ(text, std::string("Dravik Sistem Kontrolü raporu\n") + c.app_line +
                        "İşletim sistemi: linux (aarch64)\n" + c.time_line +
                        "Bu rapor yalnız bu bilgisayarda oluşturuldu; otomatik olarak gönderilmedi.\n\n");
    EXPECT_EQ(text.find('\r'), std::string::npos);
  }
}

TEST(TextReport, StatusWordsAndMultiLineTexts) {
  engine::CheckRun run;
  run.rows = {engine::outcome_warn(CheckItemId::ReaderToken, RemedyCode::KartTakiliDegil, "bir\niki"),
              engine::outcome_skipped(CheckItemId::CertValidity, "Önceki adım başarısız olduğu için atlandı.")};
  const std::string text = system_check_text_report(run, places());
  EXPECT_NE(text.find("\n\n[UYARI] Kart okuyucu ve kart\n  bir\niki\n  kod: KART_TAKILI_DEGIL\n  süre: 0 ms\n"
                      "[ATLANDI] Sertifika geçerlilik süresi\n  Önceki adım başarısız olduğu için atlandı.\n  süre: 0 ms\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("  süre: 0 ms\n"));
}

TEST(TextReport, LastRunIsRenderedWithTheStatesPlaces) {
  run::SystemCheckState state;
  state.places = places();
  EXPECT_FALSE(run::last_run_report_text(state));
  state.last_run = std::make_shared<const engine::CheckRun>(sample_run());
  EXPECT_EQ(run::last_run_report_text(state), system_check_text_report(sample_run(), places()));
}

}  // namespace
}  // namespace dravik_sistem_kontrol::remedy
