// Serialisation of one audit record into its compact JSON line.
#include "audit/audit_log.h"
#include "json/write.h"

namespace dravik_qes_core::audit {

std::expected<std::string, std::string> audit_record_json(const AuditRecord& r) {
  // Member order is part of the file format: readers and people diff these lines.
  json::Value v = json::Value::object();
  v["ts"] = r.ts;
  v["action"] = std::string(audit_action_word(r.action));
  if (r.demand_id) v["demand_id"] = *r.demand_id;
  if (r.cert_thumbprint) v["cert_thumbprint"] = *r.cert_thumbprint;
  v["success"] = r.success;
  if (r.error) v["error"] = *r.error;
  if (r.file) v["file"] = *r.file;
  if (r.pades_level) v["pades_level"] = *r.pades_level;
  if (r.role_name) v["role_name"] = *r.role_name;
  if (r.has_role) v["has_role"] = *r.has_role;
  if (r.role_len) v["role_len"] = *r.role_len;
  if (r.role_mac) v["role_mac"] = *r.role_mac;
  auto out = json::dump_compact(v);
  if (!out) return std::unexpected(out.error().message);
  return std::move(*out);
}

}  // namespace dravik_qes_core::audit
