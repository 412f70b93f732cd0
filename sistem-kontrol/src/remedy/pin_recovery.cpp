/*
 * Builds the fixed Turkish guidance for a locked PIN and turns it into JSON. The content sits in
 * one immutable object that pin_recovery_help hands out by reference, and a caller passes it on to
 * serialize_pin_recovery along with the JSON object being filled. The serializer works only on its
 * arguments and does not reach for the constant itself, so a different PinRecovery can be written
 * the same way. Neither function changes shared state after the constant is built.
 */
#include "remedy/pin_recovery.h"

namespace dravik_sistem_kontrol::remedy {

using dravik_qes_core::json::Value;

// The content is built on the first call, which C++ makes safe under concurrent first use. Later
// calls return the same object, so callers may keep the reference while the program runs.
const PinRecovery& pin_recovery_help() {
  // Adjacent literals join into one string, so only a comma ends a paragraph or a step. Dropping
  // one between two texts still compiles but merges them.
  static const PinRecovery help{
      "PIN'iniz kilitlendiyse",
      {
          "Zozo Aracı kart kilidini açamaz: PUK kodunuzu sormaz ve kartınıza kilit açma komutu göndermez. Kilit, "
          "sertifikanızı aldığınız elektronik sertifika hizmet sağlayıcısının (ESHS) kendi uygulaması ya da "
          "hizmetiyle, mobil imzada ise operatörünüz üzerinden açılır. Zozo Aracı bu işlemler için sizden PIN, PUK "
          "ya da kimlik bilgisi istemez; bu bilgileri yalnız ESHS'nizin kendi uygulamasında veya çağrı merkezinde "
          "paylaşın.",
          "PUK kodu da sınırlı sayıda denenebilir; hakkı biten kart bir daha kullanılamayabilir. Emin değilseniz "
          "denemeden önce ESHS'nize başvurun.",
          "Aşağıdaki bilgiler ESHS'lerin kendi sayfalarından alınmıştır (Kasım 2026) ve değişebilir. Dravik bu "
          "sağlayıcıların hizmetini sunmaz; işlemler ilgili sağlayıcının koşullarına tabidir. Güncel adımlar için "
          "ESHS'nize danışın.",
      },
      {
          {"Kamu SM",
           {"e-Devlet ile Kamu SM Online İşlemler'e girin ve \"PIN Oluşturma/Kilit Çözme\" adımını izleyin.",
            "Kamu SM'ye göre AKİS Kart İzleme Aracı üzerinden PUK koduyla işlem yapılmamalıdır; 3 hatalı PUK "
            "denemesi kartı kullanılmaz hâle getirir."}},
          {"TÜRKTRUST",
           {"Blokaj kaldırma kodu için TÜRKTRUST çağrı merkezini arayın (0850 222 444 6, 4. seçenek). Kod kayıtlı "
            "cep telefonunuza gönderilir.",
            "Yeni PIN'inizi Palma yazılımındaki \"Blokaj Kaldır\" düğmesiyle belirleyin. TÜRKTRUST başka bir araç "
            "kullanılmamasını belirtir."}},
          {"E-Güven",
           {"eToken kullanıyorsanız PUK kodunuzu E-Güven'in web sitesindeki PUK sorgulama sayfasından "
            "öğrenebilirsiniz; şifre kayıtlı telefonunuza gönderilir.",
            "PUK kodunuzu değiştirdiyseniz ya da başka bir kart kullanıyorsanız E-Güven'i arayın (0850 321 85 55). "
            "Kilidi açma adımlarını da E-Güven'e sorun."}},
          {"E-Tuğra",
           {"E-Tuğra Connect'te \"Şifremi Unuttum / PIN Sıfırlama\" adımını izleyin. Doğrulama E-Tuğra Connect "
            "içinde T.C. kimlik numaranızla yapılır ve size gönderilen kodla yeni PIN belirlenir."}},
          {"EDM Bilişim", {"Kilit açma adımlarını EDM Bilişim'e sorun (0850 723 63 36)."}},
          {"Mobil imza",
           {"Turkcell: Turkcell'in mobil imza sayfasındaki şifre sıfırlama adımlarını izleyin. Sıfırlama denemeleri "
            "sınırlıdır.",
            "Türk Telekom: Müşteri Hizmetleri'ni arayın (444 1 444).",
            "Diğer operatörler: operatörünüzün müşteri hizmetlerine başvurun."}},
          {"Diğer ESHS'ler",
           {"EİMZATR, Ayyıldız Zozo, Arkimza ve diğer sağlayıcılar için sertifikanızı aldığınız ESHS'ye başvurun."}},
      },
  };
  return help;
}

namespace {

// Starting from an explicit array keeps an empty list as [] in the output.
Value text_array(const std::vector<std::string>& texts) {
  Value list = Value::array();
  for (const std::string& t : texts) list.push_back(t);
  return list;
}

}  // namespace

// Texts are stored as they are, without the UTF-8 repair that row_json.cpp applies to rows, so
// help must already hold valid UTF-8.
void serialize_pin_recovery(Value& object, const PinRecovery& help) {
  Value v = Value::object();
  v["title"] = help.title;
  v["intro"] = text_array(help.intro);
  Value entries = Value::array();
  for (const PinRecoveryEntry& e : help.entries) {
    Value entry = Value::object();
    entry["name"] = e.name;
    entry["steps"] = text_array(e.steps);
    // Moving is fine because entry is created anew for each provider.
    entries.push_back(std::move(entry));
  }
  v["entries"] = std::move(entries);
  object["pinRecovery"] = std::move(v);
}

}  // namespace dravik_sistem_kontrol::remedy
