// Recognising a UDF court document among ZIP inputs without parsing it: its content.xml's root element.
#pragma once

#include <optional>
#include <string_view>

namespace dravik_qes_core::verify::udf {

// The local name of the first element of an XML text, found by skipping a byte-order mark, white space and at
// most 63 processing instructions and comments; none when there is no such element. A document type
// declaration is not skipped, so a text that starts with one gives "!DOCTYPE".
std::optional<std::string_view> udf_root_local_name(std::string_view xml);

// True when the input is a ZIP whose content.xml (at most 64 MiB) has the root element `template`.
bool udf_content_is_template(std::string_view zip);

}  // namespace dravik_qes_core::verify::udf
