// The best-effort record writer that commands call: never fails the recorded operation.
#include "app_dirs/atomic_write.h"
#include "app_dirs/data_dir.h"
#include "audit/audit_log.h"
#include "audit/role_fields.h"
#include "logging/log.h"
#include "util/clock.h"
#include "util/utf8.h"

namespace dravik_qes_core::audit {
namespace {

constexpr const char* kTarget = "dravik_zozo_derez::commands";

std::optional<std::string> lossy(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return util::utf8_lossy(*s);
}

// The document's file name, never its folder: the last real component, with
// trailing separators and "." ignored; none for a root or a ".." ending.
std::optional<std::string> document_file_name(const std::filesystem::path& doc) {
  std::optional<std::string> last;
  for (const auto& part : doc.relative_path()) {
    const auto& s = part.native();
    if (s.empty() || s == ".") continue;
    last = s;
  }
  if (!last || *last == "..") return std::nullopt;
  return util::utf8_lossy(*last);
}

bool any_file_has_role_mac(const std::filesystem::path& dir) {
  for (const auto& p : list_audit_files(dir).files) {
    auto bytes = app_dirs::read_file_bytes(p);
    if (bytes && bytes->find("\"role_mac\"") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

void audit_record(const AuditEvent& event) {
  auto dir = app_dirs::data_dir();
  if (!dir) return;
  (void)app_dirs::ensure_data_dir(*dir);  // the open below reports what matters
  auto log = audit_log_open(*dir);
  if (!log) return;

  std::optional<RoleKey> key;
  if (event.role) {
    auto k = audit_role_key(*dir);
    switch (k.status) {
      case RoleKeyStatus::Unavailable:
        logging::warn(kTarget, "audit role key unavailable; role_mac omitted");
        break;
      case RoleKeyStatus::Created:
        if (any_file_has_role_mac(*dir)) {
          logging::warn(kTarget,
                        "audit role key was regenerated; older role_mac values no longer correlate");
          AuditRecord regen;
          regen.ts = util::rfc3339_now();
          regen.action = AuditAction::AuditRoleKeyRegenerated;
          regen.success = true;
          (void)audit_append(*log, regen);
        }
        key = k.key;
        break;
      case RoleKeyStatus::Loaded:
        key = k.key;
        break;
    }
  }

  AuditRecord r;
  r.ts = util::rfc3339_now();
  r.action = event.action;
  r.success = event.success;
  // Texts from callers are made valid UTF-8 so that one bad byte cannot cost the record.
  r.error = lossy(event.error);
  r.cert_thumbprint = lossy(event.cert_thumbprint);
  r.pades_level = lossy(event.pades_level);
  if (event.document) r.file = document_file_name(*event.document);
  auto roles = audit_role_fields(event.role, key);
  r.has_role = roles.has_role;
  r.role_len = roles.role_len;
  r.role_mac = roles.role_mac;
  (void)audit_append(*log, r);
}

}  // namespace dravik_qes_core::audit
