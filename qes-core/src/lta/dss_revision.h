// The DSS revision: the certificates, CRLs and OCSP responses as streams, the store's dictionary with its VRI
// entries and the catalog pointing at it, appended with a classic cross-reference section.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "lta/growing_document.h"
#include "lta/prefix_digests.h"
#include "pades/error.h"

namespace dravik_qes_core::lta {

using Bytes = std::vector<std::uint8_t>;

struct StoreItems {
  std::vector<Bytes> certs;
  std::vector<Bytes> crls;
  std::vector<Bytes> ocsps;
  std::vector<std::string> vri_keys;  // one per signature that is not a document timestamp
};

// A new buffer: the input, a line feed when it did not end with one, and the revision. An earlier store is
// carried over: its references first, then the items whose DER it does not already hold; its VRI entries stay as
// written and keys it already has are not written again.
// `spare` bytes of capacity are kept after the revision for a caller that appends another one in place.
std::expected<std::string, pades::PadesError> dss_revision(std::string_view input, const StoreItems& items,
                                                         std::size_t spare = 0);

// The same revision appended to `document` in place, then checked; a document whose check fails is cut back
// to what it was. `digests`, when given, holds states over the document's first bytes: the document's own digest
// comes from them, and on success they are carried to its new end.
std::expected<void, pades::PadesError> dss_append(GrowingDocument& document, const StoreItems& items,
                                                  PrefixDigests* digests = nullptr);

}  // namespace dravik_qes_core::lta
