/*
 * Looks for one namespace string in a package's relationships text, without parsing any XML.
 */
#include "verify/eyp/package_detect.h"

#include <algorithm>
#include <string>

#include "verify/zip_reader.h"

namespace dravik_qes_core::verify::eyp {

bool is_eyp_package(std::string_view zip) {
  constexpr std::string_view kNamespace = "http://eyazisma.dpt/iliskiler/";
  auto rels = zip_read_single_entry(zip, "_rels/.rels", 2097152);
  // The namespace is 30 characters long, so shorter text cannot hold it; a failed or absent read
  // also answers false.
  if (!rels || !*rels || (*rels)->size() < 30) return false;
  std::string folded = **rels;
  std::transform(folded.begin(), folded.end(), folded.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return folded.find(kNamespace) != std::string::npos;
}

}  // namespace dravik_qes_core::verify::eyp
