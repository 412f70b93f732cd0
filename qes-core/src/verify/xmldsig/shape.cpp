// The element structure of SignedInfo checked by namespace and local name, in the order XMLDSig writes it.
#include "verify/xmldsig/shape.h"

#include <fmt/format.h>

#include <span>
#include <vector>

#include "verify/xmldsig/algorithms.h"

namespace dravik_qes_core::verify::xmldsig {

namespace {

// Checks that SignedInfo and its parts contain the expected XMLDSig elements in the expected
// order, and returns a text naming the first one that does not fit, or none when all do.
// signed_info_shape starts the walk through in_order, which descends into each Reference and its
// Transforms. transforms_shape and algorithm_children can also be called alone, as the transform
// readers do.
constexpr std::string_view kExcC14nNamespace = "http://www.w3.org/2001/10/xml-exc-c14n#";

std::string written_name(const tree::XmlElement& e) {
  // Names come from the input, so prefix and local name are each cut to 64 bytes to keep the
  // message short.
  const std::string local(e.local.view().substr(0, 64));
  return e.prefix.empty() ? local : std::string(e.prefix.view().substr(0, 64)) + ":" + local;
}

std::string unknown(std::string_view parent, const tree::XmlElement& e) {
  return fmt::format("{} içinde tanınmayan öğe: {}", parent, written_name(e));
}

std::vector<const tree::XmlElement*> elements_of(const tree::XmlElement& parent) {
  std::vector<const tree::XmlElement*> out;
  for (const auto& child : parent.children) {
    if (const tree::XmlElement* e = tree::as_element(child)) out.push_back(e);
  }
  return out;
}

// One allowed position in a child sequence; `repeats` lets several neighbouring elements share it.
struct Slot {
  std::string_view local;
  bool repeats = false;
};

// Children in the order of `slots`: each slot at most once unless it repeats, none left out of order. A missing
// element is left to the reader that needs it, which names it in its own words.
std::optional<std::string> in_order(const tree::XmlElement& parent, std::span<const Slot> slots) {
  // `slot` only moves forward, and `used` tells whether the current slot already took an element.
  // For SignedInfo with CanonicalizationMethod, Reference, Reference it goes 0, then past 1 to 2,
  // and stays at 2 because Reference repeats. A SignatureMethod after that finds no slot left and
  // is reported as unknown.
  std::size_t slot = 0;
  bool used = false;
  for (const tree::XmlElement* e : elements_of(parent)) {
    while (slot < slots.size() && !(is_dsig(*e, slots[slot].local) && (!used || slots[slot].repeats))) {
      ++slot;
      used = false;
    }
    if (slot >= slots.size()) return unknown(parent.local.view(), *e);
    used = true;
    std::optional<std::string> bad;
    // The local name is enough here, as the slot match above already proved the namespace.
    if (e->local == "Transforms") {
      bad = transforms_shape(*e);
    } else if (e->local == "Reference") {
      static constexpr Slot kReference[] = {{"Transforms"}, {"DigestMethod"}, {"DigestValue"}};
      bad = in_order(*e, kReference);
    } else if (e->local == "DigestValue") {
      // A DigestValue may hold only text; a nested element could otherwise hide beside the Base64.
      if (const auto inner = elements_of(*e); !inner.empty()) bad = unknown("DigestValue", *inner.front());
    }
    if (bad) return bad;
  }
  return std::nullopt;
}

}  // namespace

// Uses the namespace stored on the element, so unlike is_ds_element it needs neither the tree nor
// a search from the root.
bool is_dsig(const tree::XmlElement& element, std::string_view local) {
  return element.local == local && element.uri == kDsigNamespace;
}

std::optional<std::string> transforms_shape(const tree::XmlElement& transforms) {
  for (const tree::XmlElement* e : elements_of(transforms)) {
    if (!is_dsig(*e, "Transform")) return unknown("Transforms", *e);
  }
  return std::nullopt;
}

std::optional<std::string> algorithm_children(const tree::XmlElement& algorithm) {
  for (const tree::XmlElement* e : elements_of(algorithm)) {
    // Let through as a known child; read_reference_transforms refuses it for exc-c14n before
    // calling this, with a text of its own.
    if (e->local == "InclusiveNamespaces" && e->uri == kExcC14nNamespace) continue;
    return unknown(algorithm.local.view(), *e);
  }
  return std::nullopt;
}

std::optional<std::string> signed_info_shape(const tree::XmlElement& signed_info) {
  // in_order checks children only, so the namespace of SignedInfo itself has to be tested first.
  if (!is_dsig(signed_info, "SignedInfo")) return std::string("SignedInfo XML imza ad alanında değil");
  static constexpr Slot kSignedInfo[] = {{"CanonicalizationMethod"}, {"SignatureMethod"}, {"Reference", true}};
  return in_order(signed_info, kSignedInfo);
}

}  // namespace dravik_qes_core::verify::xmldsig
