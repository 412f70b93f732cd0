// Reading the e-Yazışma XML parts into the metadata records: the üstveri, the signer information and the
// relationship parts. Tolerant: apart from the üstveri's root name nothing is required, and elements are
// matched by local name only.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "verify/eyp/container.h"
#include "verify/eyp/limit_code.h"
#include "verify/eyp/model.h"
#include "verify/tree/xml_tree.h"

namespace dravik_qes_core::verify::eyp {

using tree::XmlElement;

// The first descendant (never `element` itself) with this local name, depth first in document order.
const XmlElement* eyp_find(const XmlElement& element, std::string_view local);
// Own text nodes first, then each child's text by the same rule; trimmed; none when empty.
std::optional<std::string> eyp_text(const XmlElement& element);
std::optional<std::string> eyp_child_text(const XmlElement& element, std::string_view local);
// The attribute's value unchanged; none when absent or empty.
std::optional<std::string> eyp_attr_text(const XmlElement& element, std::string_view name);
// OnEk, IlkAdi, IkinciAdi and Soyadi joined with one space.
std::string eyp_person_name(const XmlElement& element);

std::expected<EypMetadata, EypError> read_ustveri(const XmlElement& root);
EypSignerInfo read_nihai_ustveri(const XmlElement& root);
EypParty read_party(const XmlElement& element);
std::optional<EypIletisim> read_contact(const XmlElement& element);
std::vector<EypDagitim> read_distribution_list(const XmlElement& list);
EypEk read_attachment(const XmlElement& ek);
std::vector<EypRelationship> read_relationships(const XmlElement& root, const EypEntryStore& store);
// Targets resolved against the source part's folder; ZIP_BOMB with the target when one climbs above the root.
std::expected<std::vector<EypRelationship>, EypError> read_part_relationships(const XmlElement& root,
                                                                            std::string_view source_part,
                                                                            const EypEntryStore& store);
// Every run of exactly eleven ASCII digits as its first three digits, "******" and its last two.
std::optional<std::string> mask_tckn(const std::optional<std::string>& text);

}  // namespace dravik_qes_core::verify::eyp
