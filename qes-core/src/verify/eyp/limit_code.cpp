#include "verify/eyp/limit_code.h"

namespace dravik_qes_core::verify::eyp {

EypError eyp_limit_code(std::uint8_t code, std::optional<std::string> component) {
  std::string message;
  switch (code) {
    case kEypLimitExceeded: message = "Paket güvenli açma sınırlarını aşıyor."; break;
    case kEypXmlUnreadable: message = "Paketteki bir XML bileşeni okunamadı."; break;
    default: message = "Paket okunamadı."; break;
  }
  return EypError{code, std::move(message), std::move(component)};
}

}  // namespace dravik_qes_core::verify::eyp
