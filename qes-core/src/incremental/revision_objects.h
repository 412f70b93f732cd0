// The fixed texts of the objects an appended revision adds: signature and timestamp dictionaries, widgets, appearance objects.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "incremental/app_identity.h"
#include "incremental/pdf_value.h"

namespace dravik_qes_core::incremental {

// "<FEFF" + the UTF-16BE code units of the text as upper-case hex + ">".
std::string utf16be_hex_string(std::string_view utf8);

// "/Prop_Build<</App<</Name/{}/REx({})/OS[/Linux]>>>>" for an identity; empty without one.
std::string prop_build_text(const std::optional<AppIdentity>& identity);

// The signature dictionary with the ByteRange placeholder and 2 × reserve zeros in /Contents.
// The first form reads the process-wide application identity.
std::string signature_dict_text(std::uint32_t num, std::string_view m_text, std::size_t reserve,
                                const std::optional<std::string>& role);
std::string signature_dict_text(std::uint32_t num, std::string_view m_text, std::size_t reserve,
                                const std::optional<std::string>& role, const std::optional<AppIdentity>& identity);

// The document-timestamp dictionary with a 16384-byte window.
std::string doc_timestamp_dict_text(std::uint32_t num);

// `page` is named with its own generation in /P.
std::string widget_invisible_text(std::uint32_t widget, std::uint32_t sig, std::string_view title, ObjectRef page);
std::string widget_visible_text(std::uint32_t widget, const std::array<double, 4>& rect, std::uint32_t sig,
                                std::string_view title, ObjectRef page, std::uint32_t appearance);

std::string image_xobject_text(std::uint32_t num, std::uint32_t width, std::uint32_t height,
                               std::string_view compressed);
// The resources object (pointing at the name map) followed by the name map (pointing at the image).
std::string xobject_resources_text(std::uint32_t resources, std::uint32_t name_map, std::uint32_t image);
std::string form_xobject_text(std::uint32_t num, double width, double height, std::uint32_t resources);
std::string stream_object_text(std::uint32_t num, std::string_view data);

}  // namespace dravik_qes_core::incremental
