/*
 * Builds a VerifiedFile from a child's result and writes it as one JSON object. verified_file_from
 * moves the report and the optional parts out of the result, but leaves online_pending,
 * online_notice and eyp_token at their defaults, so a caller that needs them sets them before
 * serializing. online_pending_of derives a flag from the report alone.
 */
#include "commands/verify/verified_file.h"

#include <algorithm>

#include "json/text_writer.h"
#include "verify/bulk_entry_json.h"
#include "verify/eyp/view_json.h"
#include "verify/report_json.h"
#include "verify/udf/document_json.h"

namespace dravik_zozo_derez::commands::verify {

namespace jt = dravik_qes_core::json;
namespace qv = dravik_qes_core::verify;

std::string serialize_verified_file(const VerifiedFile& file) {
  std::string out;
  jt::TextWriter w(out);
  w.begin_object();
  w.key("path");
  w.string(file.path);
  w.key("sha256");
  w.string(file.sha256);
  w.key("file_name");
  w.string(file.file_name);
  // No key is written first, so this call has to add its own keys to the open object.
  qv::serialize_verify_report(w, file.report);
  w.key("original_path");
  // A missing original is written as null, while the optional parts further down are left out
  // altogether when absent.
  if (file.original_path) {
    w.string(*file.original_path);
  } else {
    w.null();
  }
  w.key("online_pending");
  w.boolean(file.online_pending);
  w.key("online_notice");
  w.boolean(file.online_notice);
  if (file.eyp) {
    w.key("eyp");
    qv::eyp::write_json_value(w, *file.eyp);
  }
  if (file.eyp_token) {
    w.key("eyp_token");
    w.string(*file.eyp_token);
  }
  if (file.udf) qv::udf::serialize_udf_document(w, &*file.udf);
  if (file.edefter) {
    w.key("edefter");
    qv::serialize_bulk_verify_entries(w, *file.edefter);
  }
  w.end_object();
  return out;
}

// Keeps the last component that is neither empty nor ".": "/a/b/./" gives "b". When that is "..",
// or there is none, as in "/", the whole path comes back.
std::string path_file_name(std::string_view path) {
  std::string_view last;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(at, end - at);
    if (!name.empty() && name != ".") last = name;
    // At the last component end equals the size, so at passes it and the loop stops.
    at = end + 1;
  }
  if (last.empty() || last == "..") return std::string(path);
  return std::string(last);
}

bool online_pending_of(const qv::VerifyReport& report, bool online_enabled) {
  if (!online_enabled) return false;
  // One eligible signature is enough; a report without signatures gives false.
  return std::ranges::any_of(report.signatures, [](const qv::SignatureReport& s) {
    return s.online_eligible || s.ca_online_eligible || s.tsa_online_eligible;
  });
}

VerifiedFile verified_file_from(verify_child::WireVerified&& result, std::string path, std::string sha256_hex,
                                std::optional<std::string> original_path) {
  VerifiedFile file;
  // Taken before path is moved from on the next line.
  file.file_name = path_file_name(path);
  file.path = std::move(path);
  file.sha256 = std::move(sha256_hex);
  file.report = std::move(result.report);
  file.original_path = std::move(original_path);
  if (result.eyp) file.eyp = std::move(result.eyp->json);
  file.udf = std::move(result.udf);
  file.edefter = std::move(result.edefter);
  return file;
}

}  // namespace dravik_zozo_derez::commands::verify
