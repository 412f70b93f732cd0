// TsaFailure: a failed time-stamping exchange as the user sees it, a stable code and a Turkish text.
#pragma once

#include <string>
#include <string_view>

namespace dravik_zozo_derez::tsa {

struct TsaFailure {
  std::string_view code;   // upper case, stable ("TSA_UNAVAILABLE")
  std::string message_tr;  // shown to the user
  bool operator==(const TsaFailure&) const = default;
};

}  // namespace dravik_zozo_derez::tsa
