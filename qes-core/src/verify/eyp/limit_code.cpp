/*
 * Turns an e-Yazışma refusal code into its error record or its name through one table indexed by
 * the code, with a general answer for a code outside the table.
 */
#include "verify/eyp/limit_code.h"

#include <array>

namespace dravik_qes_core::verify::eyp {
namespace {

struct CodeText {
  std::string_view name;
  std::string_view message;
};

// The row number is the code: row 5 is ZIP_BOMB because kEypZipBomb is 5. A new code needs its row
// at the same position and a larger array size.
constexpr std::array<CodeText, 10> kCodes = {{
    {"NOT_ZIP", "Dosya bir ZIP paketi değil. Lütfen .eyp uzantılı bir Elektronik Yazışma Paketi seçin."},
    {"NOT_EYP", "Dosya bir Elektronik Yazışma Paketi (EYP) yapısında değil."},
    {"TOO_LARGE", "Paket 50 MB sınırını aşıyor."},
    {"TOO_MANY_ENTRIES", "Paket çok fazla dosya içeriyor (en fazla 200)."},
    {"ENCRYPTED", "Şifreli ZIP paketleri desteklenmiyor."},
    {"ZIP_BOMB", "Paket güvenli açma sınırlarını aşıyor."},
    {"MALFORMED_XML", "Paketteki bir XML bileşeni okunamadı."},
    {"MISSING_USTVERI", "Pakette üstveri (Ustveri.xml) bulunamadı."},
    {"ENTRY_MISSING", "Pakette beklenen bir bileşen bulunamadı."},
    {"SIFRELI_PAKET", "Bu paket şifrelidir; içeriği bu araçla görüntülenemez."},
}};

}  // namespace

EypError eyp_limit_code(std::uint8_t code, std::optional<std::string> detail) {
  // A code of 10 or more gets the general message, but the record still carries the code as given.
  const std::string_view message = code < kCodes.size() ? kCodes[code].message : std::string_view("Paket okunamadı.");
  return EypError{code, std::string(message), std::move(detail)};
}

std::string_view eyp_error_code_name(std::uint8_t code) {
  return code < kCodes.size() ? kCodes[code].name : std::string_view("UNKNOWN");
}

}  // namespace dravik_qes_core::verify::eyp
