// Fuzz target: the ZIP reader's whole read and name listing over arbitrary archives, under small limits.
#include <cstdint>
#include <string_view>

#include "verify/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace v = dravik_qes_core::verify;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const v::ZipLimits limits{.ratio_check = true, .max_ratio = 100, .max_entries = 64, .max_entry_size = 1 << 20,
                            .max_total_size = 4 << 20};
  (void)v::zip_read_entries(bytes, limits, std::nullopt, [](v::ZipEntry&&) -> std::expected<void, std::string> {
    return {};
  });
  (void)v::zip_list_names(bytes, 64);
  (void)v::zip_read_single_entry(bytes, "content.xml", 1 << 20);
  return 0;
}
