/*
 * Splits the extension value into its statements in their original order and leaves the meaning of
 * each to the caller. One malformed statement fails the whole value, so a caller does not get a
 * partial list.
 */
#include "trust/qc_statements.h"

#include "asn1/oid_text.h"

namespace dravik_qes_core::trust {

std::optional<std::vector<QcStatement>> decode_qc_statements(std::span<const std::uint8_t> value) {
  constexpr std::uint8_t kTagOid = 0x06;
  constexpr std::uint8_t kTagSequence = 0x30;
  auto outer = asn1::der::whole_element(value, kTagSequence);
  if (!outer) return std::nullopt;
  auto items = asn1::der::split_elements(outer->content);
  if (!items) return std::nullopt;
  std::vector<QcStatement> out;
  out.reserve(items->size());
  for (const asn1::der::Tlv& item : *items) {
    if (item.tag != kTagSequence) return std::nullopt;
    auto parts = asn1::der::split_elements(item.content);
    if (!parts || parts->empty() || parts->size() > 2 || (*parts)[0].tag != kTagOid) return std::nullopt;
    auto id = asn1::oid_of_element((*parts)[0].whole.data(), (*parts)[0].whole.size());
    if (!id) return std::nullopt;
    QcStatement st{std::move(*id), std::nullopt};
    if (parts->size() == 2) st.info = (*parts)[1];
    // Repeated identifiers are kept; read_qc_statements and qc_statements_parse each apply their
    // own rule to duplicates.
    out.push_back(std::move(st));
  }
  return out;
}

}  // namespace dravik_qes_core::trust
