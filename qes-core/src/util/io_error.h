// I/O failure values shared by the local-state code: the system's error kind plus its text.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace dravik_qes_core::util {

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  InvalidInput,
  InvalidData,
  Other,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  int os_error = 0;     // errno when the system reported the failure, else 0
  std::string message;  // English text, for logs and internal error chains

  static IoError from_errno(int err, const std::string& context);
  static IoError from_errno(int err, const std::filesystem::path& path, const std::string& context);
  static IoError from_error_code(const std::error_code& ec, const std::string& context);
  static IoError invalid_data(std::string message);
  static IoError invalid_input(std::string message);

  bool not_found() const { return kind == IoErrorKind::NotFound; }
};

IoErrorKind io_error_kind_for_errno(int err);

}  // namespace dravik_qes_core::util
