/*
 * Checks the size and the leading bytes, unpacks the three known members under fixed limits, then
 * lists the names of all other members. The cheap checks run before the archive is touched, and
 * content.xml is the one member that must exist. Failures are reduced to three kinds: too large,
 * expanding too much, and not a UDF.
 */
#include "verify/udf/package.h"

#include <algorithm>

#include "verify/zip_reader.h"

namespace dravik_qes_core::verify::udf {

std::expected<UdfPackage, UdfError> read_udf_package(std::string_view input) {
  if (input.size() > kUdfMaxInput) return std::unexpected(udf_error_message(UdfErrorKind::TooLarge));
  if (!input.starts_with("PK")) return std::unexpected(udf_error_message(UdfErrorKind::NotUdf));
  // Bounds what unpacking may cost: 64 entries, 64 MiB for one entry, 100 MiB in total and a ratio
  // of 100.
  const ZipLimits limits{.ratio_check = true,
                         .max_ratio = 100,
                         .max_entries = 64,
                         .max_entry_size = 67108864,
                         .max_total_size = 104857600};
  const std::vector<std::string> parts = {"content.xml", "documentproperties.xml", "sign.sgn"};
  auto entries = zip_open(input, limits, parts);
  // The refusal is told apart by its wording, so changing the reader's messages means changing
  // these words as well.
  if (!entries) {
    // The reader's size, count, total and ratio refusals are all worded with one of these.
    for (std::string_view word : {"çok büyük", "çok fazla", "sınırı aşıldı"}) {
      if (entries.error().find(word) != std::string::npos) {
        return std::unexpected(udf_error_message(UdfErrorKind::ExpandsTooMuch));
      }
    }
    return std::unexpected(udf_error_message(UdfErrorKind::NotUdf));
  }
  std::optional<std::string> content;
  UdfPackage package;
  for (ZipEntry& entry : *entries) {
    if (entry.name == "content.xml") {
      // The first entry of a name wins; a later one does not replace it.
      if (!content) content = std::move(entry.data);
    } else if (entry.name == "documentproperties.xml") {
      if (!package.properties_xml) package.properties_xml = std::move(entry.data);
    } else if (entry.name == "sign.sgn") {
      if (!package.signature) package.signature = std::move(entry.data);
    }
  }
  if (!content) return std::unexpected(udf_error_message(UdfErrorKind::NotUdf));
  package.content = std::move(*content);
  // The archive read above, so its names read too; an extractor shows the user every one of them.
  auto names = zip_list_names(input, limits.max_entries);
  // A listing that fails refuses the package, since the unsigned members could then not be
  // reported.
  if (!names) return std::unexpected(udf_error_message(UdfErrorKind::NotUdf));
  for (std::string& name : *names) {
    if (std::find(parts.begin(), parts.end(), name) == parts.end()) package.other_members.push_back(std::move(name));
  }
  return package;
}

}  // namespace dravik_qes_core::verify::udf
