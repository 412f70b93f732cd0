// Opening a UDF package under its limits: content.xml, and documentproperties.xml and sign.sgn when present.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "verify/udf/error.h"
#include "verify/udf/model.h"

namespace dravik_qes_core::verify::udf {

inline constexpr std::size_t kUdfMaxInput = 20971520;

struct UdfPackage {
  std::string content;
  std::optional<std::string> properties_xml;
  std::optional<std::string> signature;
  // Every other member, in archive order: nothing a UDF holds, and nothing the signature covers.
  std::vector<std::string> other_members;
};

std::expected<UdfPackage, UdfError> read_udf_package(std::string_view input);

// Fills the document's registry properties from documentproperties.xml; a file that cannot be read only adds
// the render note PROPERTIES_UNREADABLE.
void read_udf_properties(UdfDocument& document, const UdfPackage& package);

}  // namespace dravik_qes_core::verify::udf
