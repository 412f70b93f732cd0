// The few facts of a card-software failure text that a user or the support desk can act on:
// PKCS#11 return-code names, an exit code, a signal, a time-out.
#pragma once

#include <string>
#include <string_view>

namespace dravik_sistem_kontrol::real::worker {

// "CKR_DEVICE_ERROR, çıkış kodu 3, sinyal 9, zaman aşımı" (the parts that occur, in this order), or
// "ayrıntı yok". Never fails.
std::string failure_summary(std::string_view text);

}  // namespace dravik_sistem_kontrol::real::worker
