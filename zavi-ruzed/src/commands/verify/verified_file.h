// The reply of a verified document: the report with its path, digest and name, the signed content file,
// the online flags and the package, UDF or e-Defter view the run produced.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "verify/bulk_entry.h"
#include "verify/report.h"
#include "verify/udf/model.h"
#include "verify_child/wire_verified.h"

namespace dravik_zozo_derez::commands::verify {

struct VerifiedFile {
  std::string path;
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::string file_name;
  dravik_qes_core::verify::VerifyReport report;
  std::optional<std::string> original_path;  // written as null when absent
  bool online_pending = false;
  bool online_notice = false;
  // The members below are left out of the JSON when absent.
  std::optional<nlohmann::json> eyp;
  std::optional<std::string> eyp_token;
  std::optional<dravik_qes_core::verify::udf::UdfDocument> udf;
  std::optional<std::vector<dravik_qes_core::verify::BulkVerifyEntry>> edefter;
};

// The JSON object, members in the order above.
std::string serialize_verified_file(const VerifiedFile& file);

// The last component of a path text ("/" separates; trailing separators and "." components do not count);
// the whole text when there is none or it is "..".
std::string path_file_name(std::string_view path);

// True when some signature could be settled by an online query (the signer's, its authority's or its
// timestamp authority's revocation) and online queries are enabled.
bool online_pending_of(const dravik_qes_core::verify::VerifyReport& report, bool online_enabled);

// The reply with the run's report and views moved in; the online flags stay false and no token is set.
VerifiedFile verified_file_from(verify_child::WireVerified&& result, std::string path, std::string sha256_hex,
                                std::optional<std::string> original_path);

}  // namespace dravik_zozo_derez::commands::verify
