// The append-only audit log: records, the opened log, rotation, file listing.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravik_qes_core::audit {

enum class AuditAction : std::uint8_t {
  HelperStarted = 0,
  HelperStopped,
  ListCerts,
  Sign,
  SignPdf,
  PinPromptShown,
  PinPromptCancelled,
  LoginFailed,
  PinLockedRefused,
  TokenNotFound,
  AutostartEnabled,
  AutostartDisabled,
  UpdateAvailable,
  UpdateInstalled,
  UpdateFailed,
  ManualPkcs11ModuleApproved,
  ManualPkcs11ModuleAutoloaded,
  OriginActionDenied,
  ChildModuleRejected,
  AuditRoleKeyRegenerated,
  TrustRootAdded,
  TrustRootRemoved,
};

// The word written in "action" ("list_certs", ...).
std::string_view audit_action_word(AuditAction action);
std::optional<AuditAction> audit_action_from_word(std::string_view word);

struct AuditRecord {
  std::string ts;
  AuditAction action = AuditAction::HelperStarted;
  std::optional<std::string> demand_id;
  std::optional<std::string> cert_thumbprint;
  bool success = false;
  std::optional<std::string> error;
  std::optional<std::string> file;
  std::optional<std::string> pades_level;
  std::optional<std::string> role_name;  // legacy; never set by new writers
  std::optional<bool> has_role;
  std::optional<std::uint32_t> role_len;
  std::optional<std::string> role_mac;
};

// The record as one compact JSON line without its line feed; members in the
// fixed order, absent optionals left out.
std::expected<std::string, std::string> audit_record_json(const AuditRecord& record);

struct AuditError {
  std::string message;  // "audit log IO failed at ...", "audit log serialization failed: ...", "rotation failed: ..."
};

inline constexpr std::uint64_t kAuditSizeLimit = 10'485'760;
inline constexpr std::uint64_t kAuditAgeLimitDays = 30;
inline constexpr int kAuditCopiesKept = 3;

// An opened log. It holds the cross-process advisory lock ("audit.lock" in the
// data folder) for its whole life, so appends, rotations and the legacy scrub of
// both programs never interleave. Lives for one write.
class AuditLog {
 public:
  AuditLog(AuditLog&&) noexcept;
  AuditLog& operator=(AuditLog&&) noexcept;
  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;
  ~AuditLog();

  const std::filesystem::path& path() const { return path_; }

 private:
  friend std::expected<AuditLog, AuditError> audit_log_open(const std::filesystem::path& dir);
  friend std::expected<void, AuditError> audit_append(AuditLog& log, const AuditRecord& record);
  friend std::expected<void, AuditError> audit_rotate(AuditLog& log);
  AuditLog() = default;

  std::filesystem::path path_;
  int fd_ = -1;
  int lock_fd_ = -1;
};

std::expected<AuditLog, AuditError> audit_log_open(const std::filesystem::path& dir);
std::expected<void, AuditError> audit_append(AuditLog& log, const AuditRecord& record);
std::expected<void, AuditError> audit_rotate(AuditLog& log);

// Holds the audit lock of a data folder without opening the log (the legacy
// scrub rewrites whole files under it). Empty on failure to lock in time.
class AuditLock {
 public:
  static std::optional<AuditLock> acquire(const std::filesystem::path& dir);
  AuditLock(AuditLock&&) noexcept;
  AuditLock& operator=(AuditLock&&) noexcept;
  AuditLock(const AuditLock&) = delete;
  AuditLock& operator=(const AuditLock&) = delete;
  ~AuditLock();

 private:
  explicit AuditLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

struct AuditFileList {
  std::vector<std::filesystem::path> files;  // sorted ascending
  std::size_t symlinks_skipped = 0;
};
AuditFileList list_audit_files(const std::filesystem::path& dir);

// Best-effort append of one record to the log of the data folder; never reports
// a failure. `document` contributes only its final component.
struct AuditEvent {
  AuditAction action;
  bool success = false;
  std::optional<std::string> error;
  std::optional<std::filesystem::path> document;
  std::optional<std::string> cert_thumbprint;
  std::optional<std::string> pades_level;
  std::optional<std::string> role;
};
void audit_record(const AuditEvent& event);

}  // namespace dravik_qes_core::audit
