// The JSON of the system-check window's opening view and of the provider catalogue, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "remedy/eshs_catalogue.h"
#include "remedy/init_view.h"
#include "remedy/pin_recovery.h"
#include "remedy/row_json.h"

namespace dravik_sistem_kontrol::remedy {
namespace {

using dravik_qes_core::json::Value;

ProductPlaces places(std::string web) { return {std::move(web), "api.x", "durum.x", "app.x", "destek@x"}; }

std::string compact(const Value& v) { return row_json_text(v); }

const std::string kPinRecovery =
    R"("pinRecovery":{"title":"PIN'iniz kilitlendiyse","intro":[)"
    R"("Zozo Aracı kart kilidini açamaz: PUK kodunuzu sormaz ve kartınıza kilit açma komutu göndermez. Kilit, sertifikanızı aldığınız elektronik sertifika hizmet sağlayıcısının (ESHS) kendi uygulaması ya da hizmetiyle, mobil imzada ise operatörünüz üzerinden açılır. Zozo Aracı bu işlemler için sizden PIN, PUK ya da kimlik bilgisi istemez; bu bilgileri yalnız ESHS'nizin kendi uygulamasında veya çağrı merkezinde paylaşın.",)"
    R"("PUK kodu da sınırlı sayıda denenebilir; hakkı biten kart bir daha kullanılamayabilir. Emin değilseniz denemeden önce ESHS'nize başvurun.",)"
    R"("Aşağıdaki bilgiler ESHS'lerin kendi sayfalarından alınmıştır (Kasım 2026) ve değişebilir. Dravik bu sağlayıcıların hizmetini sunmaz; işlemler ilgili sağlayıcının koşullarına tabidir. Güncel adımlar için ESHS'nize danışın."],)"
    R"("entries":[)"
    R"({"name":"Kamu SM","steps":["e-Devlet ile Kamu SM Online İşlemler'e girin ve \"PIN Oluşturma/Kilit Çözme\" adımını izleyin.","Kamu SM'ye göre AKİS Kart İzleme Aracı üzerinden PUK koduyla işlem yapılmamalıdır; 3 hatalı PUK denemesi kartı kullanılmaz hâle getirir."]},)"
    R"({"name":"TÜRKTRUST","steps":["Blokaj kaldırma kodu için TÜRKTRUST çağrı merkezini arayın (0850 222 444 6, 4. seçenek). Kod kayıtlı cep telefonunuza gönderilir.","Yeni PIN'inizi Palma yazılımındaki \"Blokaj Kaldır\" düğmesiyle belirleyin. TÜRKTRUST başka bir araç kullanılmamasını belirtir."]},)"
    R"({"name":"E-Güven","steps":["eToken kullanıyorsanız PUK kodunuzu E-Güven'in web sitesindeki PUK sorgulama sayfasından öğrenebilirsiniz; şifre kayıtlı telefonunuza gönderilir.","PUK kodunuzu değiştirdiyseniz ya da başka bir kart kullanıyorsanız E-Güven'i arayın (0850 321 85 55). Kilidi açma adımlarını da E-Güven'e sorun."]},)"
    R"({"name":"E-Tuğra","steps":["E-Tuğra Connect'te \"Şifremi Unuttum / PIN Sıfırlama\" adımını izleyin. Doğrulama E-Tuğra Connect içinde T.C. kimlik numaranızla yapılır ve size gönderilen kodla yeni PIN belirlenir."]},)"
    R"({"name":"EDM Bilişim","steps":["Kilit açma adımlarını EDM Bilişim'e sorun (0850 723 63 36)."]},)"
    R"({"name":"Mobil imza","steps":["Turkcell: Turkcell'in mobil imza sayfasındaki şifre sıfırlama adımlarını izleyin. Sıfırlama denemeleri sınırlıdır.","Türk Telekom: Müşteri Hizmetleri'ni arayın (444 1 444).","Diğer operatörler: operatörünüzün müşteri hizmetlerine başvurun."]},)"
    R"({"name":"Diğer ESHS'ler","steps":["EİMZATR, Ayyıldız Zozo, Arkimza ve diğer sağlayıcılar için sertifikanızı aldığınız ESHS'ye başvurun."]}]})";

std::string expected_rows(const std::string& web) {
  return R"("rows":[{"id":"internet","label":"İnternet bağlantısı"},{"id":"dravik_api","label":")" + web +
         R"( erişimi"},{"id":"timestamp_revocation","label":"Zaman damgası ve iptal sunucuları"},)"
         R"({"id":"reader_service","label":"Kart okuyucu servisi"},{"id":"reader_token","label":"Kart okuyucu ve kart"},)"
         R"({"id":"driver_installed","label":"Kart yazılımı kurulu mu"},)"
         R"({"id":"driver_arch","label":"Kart yazılımı bu bilgisayarla uyumlu mu"},)"
         R"({"id":"driver_loads","label":"Kart yazılımı çalışıyor mu"},{"id":"cert_readable","label":"Sertifika okunuyor mu"},)"
         R"({"id":"cert_validity","label":"Sertifika geçerlilik süresi"},{"id":"update","label":"Uygulama güncel mi"}])";
}

TEST(InitView, WholeViewByteForByte) {
  struct Case {
    std::string web;
    bool first_run;
    std::string capital;  // how the support note writes the domain
  };
  const Case cases[] = {
      {"dravik.com", true, "Dravik.com"},
      {"imza.example", false, "İmza.example"},
      {"3d.example", false, "3d.example"},
  };
  for (const Case& c : cases) {
    const std::string want =
        "{" + expected_rows(c.web) + R"(,"firstRun":)" + (c.first_run ? "true" : "false") +
        R"(,"title":"Sistem Kontrolü","screenNote":"Sistem Kontrolü yalnız bilgisayarınızın, kartınızın ve ağ bağlantınızın imzaya hazır görünüp görünmediğini gösterir; tüm satırlar olumlu olsa da imzanın oluşturulacağını veya sertifikanızın ve imzanızın geçerli olduğunu göstermez.",)"
        R"("supportReportNote":"Sistem Kontrolü bilgisayarınızda çalışır; sonuçları siz paylaşmadıkça )" + c.capital +
        R"('a gönderilmez. Destek raporunda adınız, T.C. kimlik numaranız ve sertifika seri numaranız yer almaz; sertifika sağlayıcınızın adı ve sertifikanın bitiş tarihi yer alır.",)"
        R"("busyMessage":"Kontrol zaten sürüyor.",)"
        R"("networkNotice":"Bu kontrol sırasında )" + c.web +
        R"('a, seçtiğiniz zaman damgası sunucusuna ve sertifika sağlayıcıların iptal sunucularına bağlantı denemesi yapılır. Kartınız okunabildiyse yalnız sertifikanızda yazılı ve uygulamanın bildiği sunucular, okunamadıysa Türkiye'deki sağlayıcıların bilinen sunucuları denenir. Bu sunucular IP adresinizi görür; sertifikanız, kimlik bilginiz ve belgeleriniz gönderilmez.",)" +
        kPinRecovery + "}";
    EXPECT_EQ(compact(system_check_init_view(c.first_run, places(c.web))), want) << c.web;
  }
  const PinRecovery& help = pin_recovery_help();
  EXPECT_EQ(help.intro.size(), 3u);
  EXPECT_EQ(help.entries.size(), 7u);
}

TEST(EshsCatalogue, EightEntriesOfFourStepsByteForByte) {
  const auto entry = [](const char* id, const char* name, const char* software) {
    return std::string(R"({"id":")") + id + R"(","name":")" + name + R"(","url":"https://yardim.example/yardim/surucu/)" +
           id + R"(","steps":["\"Kurulum yardım sayfasını aç\" düğmesiyle )" + software +
           R"( kart yazılımının kurulum yardım sayfasını açın.","İndirilen kurulum dosyasını (.exe/.msi) çalıştırıp kurulumu tamamlayın.","Kurulum bitince kart okuyucunuzu bilgisayara takıp kartınızı ya da USB token'ınızı okuyucuya yerleştirin.","Bu pencereye dönüp \"Yeniden dene\" düğmesine basın."]})";
  };
  const std::string want =
      "[" + entry("kamusm", "KamuSM", "AKİS") + "," + entry("eimzatr", "EİMZATR", "AKİS") + "," +
      entry("etugra", "E-Tuğra", "SafeNet Authentication Client (IDPrime)") + "," +
      entry("turktrust", "TürkTrust", "Arnica") + "," + entry("eguven", "E-Güven", "E-Güven kart yazılımı") + "," +
      entry("ayyildiz", "Ayyıldız Zozo", "AKİS") + "," +
      entry("arksigner", "Arkimza (ArkSigner)", "ArkSigner kart yazılımı") + "," +
      R"({"id":"other","name":"Diğer / Bilmiyorum","url":null,"steps":["Elektronik sertifika hizmet sağlayıcınızın (ESHS) size verdiği kurulum ortamından ya da resmî web sitesinden kart yazılımını (PKCS#11 sürücüsü) indirin.","İndirilen kurulum dosyasını (.exe/.msi) çalıştırıp kurulumu tamamlayın.","Kurulum bitince kart okuyucunuzu bilgisayara takıp kartınızı ya da USB token'ınızı okuyucuya yerleştirin.","\"Yeniden dene\" düğmesine basın. Kart yazılımı hâlâ bulunamıyorsa \"Kart yazılımı dosyasını elle seç\" seçeneğini kullanabilirsiniz."]}])";
  const auto options = eshs_options(places("yardim.example"));
  EXPECT_EQ(compact(eshs_options_json(options)), want);
  ASSERT_EQ(options.size(), 8u);
  for (const auto& o : options) EXPECT_EQ(o.steps.size(), 4u) << o.id;
}

}  // namespace
}  // namespace dravik_sistem_kontrol::remedy
