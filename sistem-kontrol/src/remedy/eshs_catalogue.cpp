/*
 * Builds the provider list from a fixed table and writes it as JSON. eshs_options combines each
 * table row with the product's web domain into a help address and four install steps, and
 * eshs_options_json serialises that result without changing its order. A row without a software
 * name gets general instructions and no address.
 */
#include "remedy/eshs_catalogue.h"

namespace dravik_sistem_kontrol::remedy {

using dravik_qes_core::json::Value;

namespace {

struct Provider {
  const char* id;
  const char* name;
  const char* software;  // null for "other"
};

// The table's order is the order of the options. An `id` goes into both the JSON and the help
// address, so renaming one also changes the page it points to.
constexpr Provider kProviders[] = {
    {"kamusm", "KamuSM", "AKİS"},
    {"eimzatr", "EİMZATR", "AKİS"},
    {"etugra", "E-Tuğra", "SafeNet Authentication Client (IDPrime)"},
    {"turktrust", "TürkTrust", "Arnica"},
    {"eguven", "E-Güven", "E-Güven kart yazılımı"},
    {"ayyildiz", "Ayyıldız Zozo", "AKİS"},
    {"arksigner", "Arkimza (ArkSigner)", "ArkSigner kart yazılımı"},
    {"other", "Diğer / Bilmiyorum", nullptr},
};

// This step and the next are shared by both kinds of entry, as steps two and three.
constexpr const char* kRunInstaller = "İndirilen kurulum dosyasını (.exe/.msi) çalıştırıp kurulumu tamamlayın.";
constexpr const char* kInsertCard =
    "Kurulum bitince kart okuyucunuzu bilgisayara takıp kartınızı ya da USB token'ınızı okuyucuya yerleştirin.";

}  // namespace

std::vector<EshsOption> eshs_options(const ProductPlaces& places) {
  std::vector<EshsOption> out;
  for (const Provider& p : kProviders) {
    EshsOption o{p.id, p.name, std::nullopt, {}};
    if (p.software) {
      o.url = "https://" + places.web + "/yardim/surucu/" + p.id;
      o.steps = {"\"Kurulum yardım sayfasını aç\" düğmesiyle " + std::string(p.software) +
                     " kart yazılımının kurulum yardım sayfasını açın.",
                 kRunInstaller, kInsertCard, "Bu pencereye dönüp \"Yeniden dene\" düğmesine basın."};
    } else {
      // With no known software to name, the first step sends the user to their own provider, and
      // the last one adds choosing the file by hand.
      o.steps = {"Elektronik sertifika hizmet sağlayıcınızın (ESHS) size verdiği kurulum ortamından ya da resmî web "
                 "sitesinden kart yazılımını (PKCS#11 sürücüsü) indirin.",
                 kRunInstaller, kInsertCard,
                 "\"Yeniden dene\" düğmesine basın. Kart yazılımı hâlâ bulunamıyorsa \"Kart yazılımı dosyasını elle "
                 "seç\" seçeneğini kullanabilirsiniz."};
    }
    out.push_back(std::move(o));
  }
  return out;
}

Value eshs_options_json(const std::vector<EshsOption>& options) {
  Value list = Value::array();
  for (const EshsOption& o : options) {
    Value v = Value::object();
    v["id"] = o.id;
    v["name"] = o.name;
    // The key is present even without an address, as null, so a reader need not test for a missing
    // member.
    v["url"] = o.url ? Value(*o.url) : Value(nullptr);
    Value steps = Value::array();
    for (const std::string& s : o.steps) steps.push_back(s);
    v["steps"] = std::move(steps);
    list.push_back(std::move(v));
  }
  return list;
}

}  // namespace dravik_sistem_kontrol::remedy
