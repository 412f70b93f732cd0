// Encapsulated XAdES values with their encoding and size bounds, and the digest state over the canonical sink.
#include "verify/xades/encapsulated.h"

#include <string_view>

#include "verify/tree/accessors.h"

namespace dravik_qes_core::verify::xades {

namespace {
constexpr std::string_view kDerEncoding = "http://uri.etsi.org/01903/v1.2.2#DER";
}

std::optional<std::vector<std::uint8_t>> decode_encapsulated_value(const tree::XmlElement& element) {
  if (const auto encoding = tree::xml_attr(element.attributes, "Encoding"); encoding && *encoding != kDerEncoding) {
    return std::nullopt;
  }
  const std::string text = tree::xml_text(element);
  // 32 MiB encode to 44739244 characters with padding, so the largest permitted value stays under
  // this exclusive bound, and longer text is refused before the decoding work.
  if (text.size() >= kMaxEncapsulatedText) return std::nullopt;
  auto bytes = tree::xml_base64_decode(text);
  // The text bound alone is not enough: 44739244 characters without padding decode to 33554433
  // bytes, one over the limit.
  if (!bytes || bytes->empty() || bytes->size() > kMaxEncapsulatedValue) return std::nullopt;
  return bytes;
}

std::optional<std::vector<std::uint8_t>> read_encapsulated_timestamp(std::span<const tree::XmlNode> children) {
  const tree::XmlElement* token = tree::xml_child(children, "EncapsulatedTimeStamp");
  if (token == nullptr) return std::nullopt;
  return decode_encapsulated_value(*token);
}

// None stands both for a missing CanonicalizationMethod and for one without an Algorithm; the
// timestamp code treats either as inclusive C14N 1.0.
std::optional<std::string> read_property_c14n_method(std::span<const tree::XmlNode> children) {
  const tree::XmlElement* method = tree::xml_child(children, "CanonicalizationMethod");
  if (method == nullptr) return std::nullopt;
  const auto alg = tree::xml_attr(method->attributes, "Algorithm");
  if (!alg) return std::nullopt;
  return std::string(*alg);
}

// An id other than 0 or 1 gives SHA-512, so a caller has to sort out unknown algorithms before it
// comes here.
DigestState digest_state_new(std::uint8_t hash_id) {
  return DigestState(hash_id == 0   ? c14n::DigestKind::Sha256
                     : hash_id == 1 ? c14n::DigestKind::Sha384
                                    : c14n::DigestKind::Sha512);
}

void digest_update(DigestState& state, std::span<const std::uint8_t> bytes) { state.update(bytes); }

std::vector<std::uint8_t> digest_finish(DigestState& state) { return state.finish(); }

}  // namespace dravik_qes_core::verify::xades
