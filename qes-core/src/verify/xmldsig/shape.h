// Which children a SignedInfo, its References, their Transforms and the algorithm elements may hold.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "verify/tree/xml_tree.h"

namespace dravik_qes_core::verify::xmldsig {

// An XMLDSig element by its local name and the namespace the parse resolved for it.
bool is_dsig(const tree::XmlElement& element, std::string_view local);

// None when every element below the SignedInfo is one XMLDSig names there, in its order (a Transform in
// another namespace, a second DigestMethod or an element no reader of ours knows would be read by us and by
// other verifiers in different ways); otherwise the Turkish reason.
std::optional<std::string> signed_info_shape(const tree::XmlElement& signed_info);

// None when every child element of a Transforms is an XMLDSig Transform; otherwise the Turkish reason.
std::optional<std::string> transforms_shape(const tree::XmlElement& transforms);

// None when an algorithm element we recognised (a canonicalization, the enveloped-signature transform) holds no
// element but the exclusive form's InclusiveNamespaces, which its reader refuses in its own words: these
// algorithms take no parameters, and one we skipped would be read by another verifier.
std::optional<std::string> algorithm_children(const tree::XmlElement& algorithm);

}  // namespace dravik_qes_core::verify::xmldsig
