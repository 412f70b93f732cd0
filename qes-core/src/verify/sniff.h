// Deciding from an input's first bytes which verifier gets it, finding detached CMS signature files, and the
// guarded read of e-Yazışma XML components.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "verify/eyp/limit_code.h"
#include "verify/tree/xml_tree.h"

namespace dravik_qes_core::verify {

enum class InputKind : std::uint8_t { Pdf, Cms, Xml, Zip, Unknown };

// Looks at the first 1024 bytes for markers and decodes at most one element. A ZIP signature at offset 0, and
// then a SignedData ContentInfo at offset 0 (DER, or BER with indefinite lengths; cut short or undecodable
// too, by its leading content type), win over a PDF marker further in, so a container holding a stored PDF and
// a CMS file whose content is a PDF are read as what they are.
InputKind sniff_input_kind(std::string_view input);
// A CMS signature (PEM or DER) without encapsulated content.
bool is_cms_signature_file(std::string_view input);

inline constexpr std::uint64_t kEypComponentMax = 2097152;
inline constexpr std::uint64_t kEypComponentNodes = 500000;
// Refuses components over 2 MiB and any document type or entity declaration before parsing.
std::expected<tree::XmlTree, eyp::EypError> xml_refuse_doctype(std::string_view component, std::string_view name);

}  // namespace dravik_qes_core::verify
