// The document security store a DSS revision writes: the earlier store it carries over, the VRI key of a
// signature and the text of the store's dictionary.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "incremental/document.h"
#include "incremental/pdf_value.h"

namespace dravik_qes_core::lta {

// What an earlier /DSS holds: its references (kept, never copied), its VRI entries as written, and the DER of
// its items, against which new items are compared.
struct EarlierStore {
  std::vector<incremental::ObjectRef> certs;
  std::vector<incremental::ObjectRef> crls;
  std::vector<incremental::ObjectRef> ocsps;
  std::vector<std::pair<std::string, std::string>> vri;  // key (name bytes) and the value's text
  std::vector<std::string> known_certs;
  std::vector<std::string> known_crls;
  std::vector<std::string> known_ocsps;
};

// The store the catalog names; empty when it has none or it is not a readable dictionary.
EarlierStore earlier_store(const incremental::PdfDocument& doc, const incremental::PdfDict& catalog);

// The /Contents bytes cut to the DER element they begin with: a short length L gives L + 2 bytes, a long form
// with 1 to 4 length bytes its encoded length plus the header; other forms, or fewer than 2 bytes, stay whole; never
// longer than the bytes.
std::string_view trimmed_cms(std::string_view contents);

// SHA-1 of the /Contents bytes cut to the DER element they begin with, as 40 upper-case hex digits.
std::string vri_key(std::string_view contents);

// The store's references and VRI keys for one revision.
struct StoreLists {
  std::vector<incremental::ObjectRef> certs;
  std::vector<incremental::ObjectRef> crls;
  std::vector<incremental::ObjectRef> ocsps;
  std::vector<std::pair<std::string, std::string>> earlier_vri;
  std::vector<std::string> new_keys;  // each lists every item of the store
};

// "{num} 0 obj\n<</Type/DSS/Certs[...]" ... ">>\nendobj\n".
std::string dss_dict_text(std::uint32_t num, const StoreLists& lists);

}  // namespace dravik_qes_core::lta
