// Fuzz target: the raw SignedData walk, its attributes and the archive hash index.
#include <cstdint>
#include <span>
#include <vector>

#include "cms/walkers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cms = dravik_qes_core::cms;
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto els = cms::cms_signed_data_content(bytes)) {
    std::vector<cms::View> raw;
    // The encodings are gathered first because both searches below take the whole list.
    for (const auto& e : *els) {
      raw.push_back(e.encoding);
      (void)cms::cms_attribute_values(e.encoding);
    }
    (void)cms::der_find_by_tag(raw);
    // The octets looked up are the first four input bytes, or all of a shorter input, since
    // first() must not reach past the end: 2 bytes give 2.
    cms::OctetsFinder finder(raw);
    (void)finder.der_find_octets(bytes.first(size < 4 ? size : 4));
  }
  (void)cms::cms_ats_hash_index(bytes);
  return 0;
}
