#include "remedy/row_view.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "remedy/remedy_table.h"
#include "remedy/row_json.h"

namespace dravik_sistem_kontrol::remedy {
namespace {

using engine::CheckItemId;
using engine::RemedyCode;
using engine::StepStatus;

ProductPlaces places() { return {"dravik.com", "api.dravik.com", "durum.dravik.com", "app.dravik.com", "destek@dravik.com"}; }

TEST(RemedyTable, CodesSlugsAndStepCounts) {
  struct Expected {
    const char* code;
    const char* slug;
    std::size_t steps;
  };
  const Expected expected[] = {
      {"INTERNET_YOK", "internet-yok", 4},
      {"AG_ENGELI", "ag-engeli", 3},
      {"SISTEM_SAATI", "sistem-saati", 4},
      {"SUNUCU_YANIT_VERMIYOR", "sunucu-yanit-vermiyor", 3},
      {"TSA_ERISILEMIYOR", "zaman-damgasi-erisilemiyor", 4},
      {"IPTAL_SUNUCUSU_ERISILEMIYOR", "iptal-sunucusu-erisilemiyor", 3},
      {"KART_SERVISI_KAPALI", "kart-servisi-kapali", 4},
      {"OKUYUCU_YOK", "okuyucu-yok", 4},
      {"KART_TAKILI_DEGIL", "kart-takili-degil", 3},
      {"SURUCU_YOK", "surucu-yok", 4},
      {"SURUCU_32BIT", "surucu-32bit", 3},
      {"SURUCU_YALNIZ_ARM", "surucu-yalniz-arm", 3},
      {"ROSETTA_YOK", "rosetta-yok", 3},
      {"ROSETTA_GEREKIYOR_GECICI", "rosetta-gecici", 3},
      {"SURUCU_MIMARI_DESTEKLENMIYOR", "surucu-uyumsuz", 3},
      {"SURUCU_YUKLENEMEDI", "surucu-yuklenemedi", 4},
      {"SURUCU_YANIT_VERMIYOR", "surucu-yanit-vermiyor", 3},
      {"SERTIFIKA_YOK", "sertifika-yok", 4},
      {"SERTIFIKA_OKUNAMADI", "sertifika-okunamadi", 3},
      {"SERTIFIKA_SURESI_YAKLASIYOR", "sertifika-suresi-yaklasiyor", 2},
      {"SERTIFIKA_SURESI_DOLMUS", "sertifika-suresi-dolmus", 3},
      {"SERTIFIKA_TURU_DESTEKLENMIYOR", "sertifika-turu-desteklenmiyor", 4},
      {"GUNCELLEME_VAR", "guncelleme-var", 3},
      {"GUNCELLEME_SUNUCUSU_ERISILEMIYOR", "guncelleme-sunucusu", 2},
  };
  ASSERT_EQ(std::size(expected), engine::kRemedyCount);
  std::set<std::string> titles;
  for (std::size_t i = 0; i < engine::kRemedyCount; ++i) {
    const auto code = static_cast<RemedyCode>(i);
    engine::StepOutcome row = engine::outcome_fail(CheckItemId::Internet, code, "x");
    CheckRow view = check_row_view(row, places());
    ASSERT_TRUE(view.remedy);
    EXPECT_EQ(view.remedy->code, expected[i].code);
    EXPECT_EQ(view.remedy->link, std::string("https://dravik.com/yardim/sistem-kontrolu/") + expected[i].slug);
    EXPECT_EQ(view.remedy->steps.size(), expected[i].steps) << expected[i].code;
    EXPECT_FALSE(view.remedy->body.empty());
    titles.insert(view.remedy->title);
    for (const std::string& s : view.remedy->steps) EXPECT_EQ(s.find('{'), std::string::npos) << s;
  }
  EXPECT_EQ(titles.size(), engine::kRemedyCount);
}

TEST(RemedyTable, WholeEntriesWithTheirPlaces) {
  const CheckRow tsa = check_row_view(engine::outcome_warn(CheckItemId::TimestampRevocation, RemedyCode::SunucuYanitVermiyor, "x"), places());
  ASSERT_TRUE(tsa.remedy);
  EXPECT_EQ(tsa.remedy->title, "dravik.com geçici olarak yanıt vermiyor");
  EXPECT_EQ(tsa.remedy->body,
            "Bağlantınız çalışıyor ama sunucumuz şu anda yanıt vermiyor. Sorun büyük olasılıkla bizim tarafımızda ve geçicidir.");
  EXPECT_EQ(tsa.remedy->steps, (std::vector<std::string>{
                                   "Birkaç dakika bekleyip \"Yeniden dene\" düğmesine basın.",
                                   "durum.dravik.com adresinden sistem durumunu kontrol edin.",
                                   "Sorun 30 dakikadan uzun sürerse destek@dravik.com adresine yazın.",
                               }));

  const CheckRow key = check_row_view(engine::outcome_fail(CheckItemId::CertValidity, RemedyCode::SertifikaTuruDesteklenmiyor, "x"), places());
  ASSERT_TRUE(key.remedy);
  EXPECT_EQ(key.remedy->title, "Bu sertifikanın anahtar türü bu sürümde desteklenmiyor");
  EXPECT_EQ(key.remedy->steps.at(2), "O zamana kadar belgenizi app.dravik.com üzerinden dijital imza ile imzalayabilirsiniz.");
  EXPECT_EQ(key.remedy->steps.at(3),
            "Destek için destek@dravik.com adresine yazın; bu anahtar türü desteklendiğinde size haber verelim.");

  const CheckRow net = check_row_view(engine::outcome_fail(CheckItemId::DravikApi, RemedyCode::AgEngeli, "x"), places());
  ASSERT_TRUE(net.remedy);
  EXPECT_EQ(net.remedy->steps.at(0),
            "Kurum ağındaysanız bilgi işlem ekibinizden dravik.com ve api.dravik.com adreslerine 443 numaralı bağlantı "
            "noktasından izin vermesini isteyin.");
}

TEST(RowView, LabelsFollowTheStepAndTheWebPlace) {
  const std::vector<std::string> labels = {
      "İnternet bağlantısı", "dravik.com erişimi", "Zaman damgası ve iptal sunucuları", "Kart okuyucu servisi",
      "Kart okuyucu ve kart", "Kart yazılımı kurulu mu", "Kart yazılımı bu bilgisayarla uyumlu mu",
      "Kart yazılımı çalışıyor mu", "Sertifika okunuyor mu", "Sertifika geçerlilik süresi", "Uygulama güncel mi"};
  for (CheckItemId id : engine::all_check_items()) {
    const CheckRow view = check_row_view(engine::outcome_pass(id, "Kart okuyucu servisi"), places());
    EXPECT_EQ(view.label, labels[engine::step_index(id)]);
  }
}

TEST(RowView, ChangingOnePlaceChangesOnlyTheTextsThatShowIt) {
  // All texts of every remedy and label, in one list, for a set of places.
  const auto texts = [](const ProductPlaces& p) {
    std::vector<std::string> out;
    for (CheckItemId id : engine::all_check_items()) out.push_back(step_label(id, p));
    for (std::size_t i = 0; i < engine::kRemedyCount; ++i) {
      const CheckRow v = check_row_view(engine::outcome_fail(CheckItemId::Update, static_cast<RemedyCode>(i), "d"), p);
      out.push_back(v.remedy->title);
      out.push_back(v.remedy->body);
      for (const auto& s : v.remedy->steps) out.push_back(s);
      out.push_back(v.remedy->link);
    }
    return out;
  };
  const std::vector<std::string> base = texts(places());
  struct Case {
    std::string ProductPlaces::*field;
    const char* old_value;
    std::size_t changed;
  };
  // {web}: one label, 24 links and the texts that name the domain.
  const Case cases[] = {
      {&ProductPlaces::web, "dravik.com", 1 + 24 + 9},
      {&ProductPlaces::api, "api.dravik.com", 1},
      {&ProductPlaces::status, "durum.dravik.com", 1},
      {&ProductPlaces::app, "app.dravik.com", 1},
      {&ProductPlaces::support, "destek@dravik.com", 3},
  };
  for (const Case& c : cases) {
    ProductPlaces p = places();
    p.*(c.field) = "yeni.example";
    const std::vector<std::string> now = texts(p);
    ASSERT_EQ(now.size(), base.size());
    std::size_t changed = 0;
    for (std::size_t i = 0; i < base.size(); ++i) {
      if (now[i] == base[i]) continue;
      ++changed;
      EXPECT_NE(now[i].find("yeni.example"), std::string::npos) << now[i];
      EXPECT_NE(base[i].find(c.old_value), std::string::npos) << base[i];
    }
    EXPECT_EQ(changed, c.changed) << c.old_value;
  }
}

TEST(RowView, ToneRedactionAndEarlierTime) {
  struct Case {
    CheckItemId id;
    StepStatus status;
    bool tone;
  };
  const Case cases[] = {
      {CheckItemId::TimestampRevocation, StepStatus::Pass, true},
      {CheckItemId::TimestampRevocation, StepStatus::Warn, false},
      {CheckItemId::TimestampRevocation, StepStatus::Fail, false},
      {CheckItemId::TimestampRevocation, StepStatus::Skipped, false},
      {CheckItemId::Internet, StepStatus::Pass, false},
      {CheckItemId::Update, StepStatus::Pass, false},
  };
  for (const Case& c : cases) {
    engine::StepOutcome row;
    row.id = c.id;
    row.status = c.status;
    row.detail = "ali@example.com için /home/ali/belge.pdf okunamadı";
    row.raw = "https://u:p@ocsp.example.com/x → 12345678901";
    row.from_previous_run = "2026-01-01T00:30:00.12+03:00";
    row.elapsed_ms = 42;
    const CheckRow view = check_row_view(row, places());
    EXPECT_EQ(view.tone.has_value(), c.tone);
    if (c.tone) {
      EXPECT_EQ(*view.tone, "info");
    }
    EXPECT_EQ(view.detail, "<e-posta> için /home/<user>/<file>.pdf okunamadı");
    EXPECT_EQ(view.raw, "https://<gizli>@ocsp.example.com/x → ***********");
    EXPECT_EQ(view.from_previous_run, row.from_previous_run);
    EXPECT_EQ(view.elapsed_ms, 42u);
    EXPECT_EQ(view.status, c.status);
    EXPECT_FALSE(view.remedy);
  }
}

TEST(RowJson, MembersInTheirOrderAndAbsentToneLeftOut) {
  engine::StepOutcome passing = engine::outcome_pass(CheckItemId::TimestampRevocation, "Tamam");
  passing.elapsed_ms = 7;
  engine::StepOutcome failing = engine::outcome_fail(CheckItemId::Update, RemedyCode::GuncellemeSunucusuErisilemiyor, "Yok");
  failing.raw = "HTTP 503";
  failing.from_previous_run = "2026-01-01T00:30:00+03:00";
  const std::vector<CheckRow> rows = check_rows_view({passing, failing}, places());

  EXPECT_EQ(row_json_text(check_row_json(rows[0])),
            R"({"id":"timestamp_revocation","label":"Zaman damgası ve iptal sunucuları","status":"pass","detail":"Tamam","raw":null,"elapsedMs":7,"fromPreviousRun":null,"remedy":null,"tone":"info"})");
  EXPECT_EQ(row_json_text(check_row_json(rows[1])),
            R"({"id":"update","label":"Uygulama güncel mi","status":"fail","detail":"Yok","raw":"HTTP 503","elapsedMs":0,"fromPreviousRun":"2026-01-01T00:30:00+03:00","remedy":{"code":"GUNCELLEME_SUNUCUSU_ERISILEMIYOR","title":"Güncelleme sunucusuna ulaşılamıyor","body":"Uygulama yeni sürüm olup olmadığını kontrol edemedi. Bu durum imza atmanızı engellemez ama güncellemeleri kaçırabilirsiniz.","steps":["Kurum ağındaysanız bilgi işlem ekibinizden dravik.com adresine izin vermesini isteyin.","Güncel sürümü dravik.com/indir sayfasından elle indirip kurabilirsiniz."],"link":"https://dravik.com/yardim/sistem-kontrolu/guncelleme-sunucusu"}})");

  const std::string row0 = row_json_text(check_row_json(rows[0]));
  EXPECT_EQ(row_json_text(check_rows_json(3, {rows[0]})), R"({"generation":3,"rows":[)" + row0 + "]}");
  EXPECT_EQ(row_json_text(check_result_json(4, rows[0])), R"({"generation":4,"view":)" + row0 + "}");
  EXPECT_EQ(row_json_text(check_started_json(5, {CheckItemId::ReaderService, CheckItemId::ReaderToken})),
            R"({"generation":5,"ids":["reader_service","reader_token"]})");
  EXPECT_EQ(row_json_text(check_rows_json(0, {})), R"({"generation":0,"rows":[]})");
}

TEST(RowJson, ARemedyWithoutStepsAndAnIdWrittenByItsField) {
  CheckRow row;
  row.id = CheckItemId::DriverArch;
  row.label = "L";
  row.status = StepStatus::Warn;
  row.detail = "D";
  row.raw = "R";
  row.elapsed_ms = 18446744073709551615u;
  row.remedy = Remedy{"SURUCU_32BIT", "T", "B", {}, "https://x/yardim/sistem-kontrolu/surucu-32bit"};
  EXPECT_EQ(row_json_text(check_row_json(row)),
            R"({"id":"driver_arch","label":"L","status":"warn","detail":"D","raw":"R","elapsedMs":18446744073709551615,"fromPreviousRun":null,"remedy":{"code":"SURUCU_32BIT","title":"T","body":"B","steps":[],"link":"https://x/yardim/sistem-kontrolu/surucu-32bit"}})");

  dravik_qes_core::json::Value object = dravik_qes_core::json::Value::object();
  for (CheckItemId id : engine::all_check_items()) {
    serialize_check_id_field(object, id);
    EXPECT_EQ(row_json_text(object), std::string(R"({"id":")") + std::string(engine::check_item_json_name(id)) + "\"}");
  }
}

TEST(RowJson, InvalidUtf8InATextDoesNotBreakTheRow) {
  engine::StepOutcome row = engine::outcome_fail(CheckItemId::ReaderToken, RemedyCode::OkuyucuYok, "Okuyucu \xff yok");
  const std::string text = row_json_text(check_row_json(check_row_view(row, places())));
  EXPECT_NE(text.find("\"detail\":\"Okuyucu \xEF\xBF\xBD yok\""), std::string::npos) << text;
}

}  // namespace
}  // namespace dravik_sistem_kontrol::remedy
