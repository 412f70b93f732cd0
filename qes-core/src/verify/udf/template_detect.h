// Recognising a UDF court document among ZIP inputs without parsing it: its content.xml's root element.
#pragma once

#include <string_view>

namespace dravik_qes_core::verify::udf {

// The local name of the first element of an XML text (after the declaration, comments, processing
// instructions and a document type); empty when none is found.
std::string_view udf_root_local_name(std::string_view xml);

// True when the input is a ZIP whose content.xml (at most 64 MiB) has the root element `template`.
bool udf_content_is_template(std::string_view zip);

}  // namespace dravik_qes_core::verify::udf
