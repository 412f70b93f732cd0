// The XMLDSig reference digest checks (enveloping Object, SignedProperties, detached), the document digest and
// reference-data streaming.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "verify/c14n/canonical_sink.h"
#include "verify/xmldsig/algorithms.h"

namespace dravik_qes_core::verify::xmldsig {

// (reference URI, DigestMethod Algorithm or empty) -> Base64 digest, for one signature's references.
using DetachedDigestCache = std::map<std::pair<std::string, std::string>, std::string>;

std::vector<const XmlElement*> elements_with_id(const XmlTree& tree, std::string_view id);

ReferenceCheck check_enveloping_object_reference(const XmlTree& tree, const XmlElement& signature,
                                                 const XmlElement& reference, std::string_view id);
ReferenceCheck check_signed_properties_reference(const XmlTree& tree, const XmlElement& signature,
                                                 const XmlElement& reference, std::string_view id);
ReferenceCheck check_detached_reference(const XmlElement& reference, std::string_view uri,
                                        std::span<const std::uint8_t> content, DetachedDigestCache& cache);

std::vector<std::uint8_t> document_digest_sha512(const XmlElement& root, const XmlElement* leave_out, bool inclusive);

using ReferenceSelect = std::function<bool(const XmlElement& reference)>;
bool reference_not_signed_properties(const XmlElement& reference);
ReferenceSelect reference_in_list(std::vector<const XmlElement*> list);
bool reference_any(const XmlElement& reference);

// Streams the data of the selected references in SignedInfo order; false as soon as one cannot be
// rendered (the sink then holds a partial input the caller discards).
bool digest_reference_data(const XmlTree& tree, const XmlElement& signature, bool default_inclusive,
                           const ReferenceSelect& select, c14n::CanonicalSink& sink);

}  // namespace dravik_qes_core::verify::xmldsig
