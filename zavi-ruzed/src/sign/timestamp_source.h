// Where timestamps come from: the signature's TimestampSource and the system check's TsaTarget, read from the page.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "json/strict.h"

namespace dravik_zozo_derez::sign {

struct TimestampSource {
  struct Dravik {
    bool operator==(const Dravik&) const = default;
  };
  struct Direct {
    std::string url;
    bool use_stored_credential = false;
    bool operator==(const Direct&) const = default;
  };
  std::variant<Dravik, Direct> value;
  bool operator==(const TimestampSource&) const = default;
};

struct TsaTarget {
  struct DravikProxy {
    bool operator==(const DravikProxy&) const = default;
  };
  struct Direct {
    std::string url;
    bool operator==(const Direct&) const = default;
  };
  struct NotApplicable {
    bool operator==(const NotApplicable&) const = default;
  };
  std::variant<DravikProxy, Direct, NotApplicable> value;
  bool operator==(const TsaTarget&) const = default;
};

// JSON null reads as absent. An object is tagged by `kind` ("dravik" or
// "direct", in any member position); an array holds the kind first, then the
// variant's fields in declaration order. The url is taken as given.
std::expected<std::optional<TimestampSource>, std::string> read_timestamp_source(
    const dravik_qes_core::json::Value& v);

// The same for the check target ("dravikProxy", "direct", "notApplicable");
// null is a type error here.
std::expected<TsaTarget, std::string> read_tsa_target(const dravik_qes_core::json::Value& v);

}  // namespace dravik_zozo_derez::sign
