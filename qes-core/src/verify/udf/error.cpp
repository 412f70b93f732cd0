/*
 * Turns a refusal kind into a UdfError holding both the kind and its fixed Turkish text, looked up
 * by enum value.
 */
#include "verify/udf/error.h"

#include <array>
#include <string_view>

namespace dravik_qes_core::verify::udf {

UdfError udf_error_message(UdfErrorKind kind) {
  static constexpr std::array<std::string_view, 6> kTexts = {
      "Bu dosya bir UDF belgesi değil ya da okunamıyor.",
      "UDF dosyası açılamayacak kadar büyük.",
      "UDF dosyası açıldığında beklenenden çok büyüyor; güvenlik nedeniyle açılmadı.",
      "UDF dosyasının içeriği bozuk; belge açılamadı.",
      "UDF dosyasının metin düzeni tutarsız; belge güvenle gösterilemiyor.",
      "UDF belgesi gösterilemeyecek kadar çok öğe içeriyor.",
  };
  // The texts must stay in the order of UdfErrorKind; a value past the table throws
  // std::out_of_range.
  return UdfError{std::string(kTexts.at(static_cast<std::size_t>(kind))), kind};
}

}  // namespace dravik_qes_core::verify::udf
