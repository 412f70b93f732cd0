// Reading a PDF's document security store: the DER certificates, CRLs and OCSP responses it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/flate.h"

class QPDF;
class QPDFObjectHandle;

namespace dravik_qes_core::verify {

struct DssData {
  std::vector<std::string> certs;
  std::vector<std::string> crls;
  std::vector<std::string> ocsps;
};

inline constexpr std::size_t kDssMaxItems = 256;
inline constexpr std::size_t kDssCertMax = 4194304;
inline constexpr std::size_t kDssRevocationMax = 20971520;

// Empty lists when the file does not load, has no catalog, no /DSS or a /DSS that is not a dictionary. A caller
// that knows the bytes show "/DSS" as written says so (`store_name_written`): the catalog then most likely names
// a store, and looking first whether it plainly names none would only cost.
DssData dss_read(std::string_view file, bool store_name_written = false);
// Whether the reader could find a store in a file whose bytes do not show "/DSS" as written: a name spelled
// with "#" escapes, or names packed in a compressed object stream. A file for which this and a plain search for
// "/DSS" both answer no holds no store, and is spared the reader's parse of it.
bool dss_name_may_hide(std::string_view file);
// The same for a file already searched for the bytes "/DSS" and "/ObjStm" (a name index of it): only a name
// with a "#" escape is left to look for.
bool dss_name_may_hide(std::string_view file, bool dss_bytes, bool objstm_bytes);
// One array of the store; items that are not plain or singly Flate-compressed streams within the limit are skipped.
std::vector<std::string> dss_stream_list(QPDF& doc, QPDFObjectHandle dss, const char* key, std::size_t limit);
// zlib decompression with a bound (pdf/flate.h), which the store's lists are read with.
using pdf::inflate_limited;
// At least one item decodes as what its list holds (each cut to the length its own DER header states).
bool dss_has_decodable_item(const DssData& dss);

}  // namespace dravik_qes_core::verify
