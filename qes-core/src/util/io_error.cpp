/*
 * Builds IoError values from an errno, an error_code or a plain message. The errno path keeps the
 * raw number, derives the kind from it and joins context and system text; the message builders
 * leave os_error at 0.
 */
#include "util/io_error.h"

#include <cerrno>
#include <cstring>

namespace dravik_qes_core::util {

IoErrorKind io_error_kind_for_errno(int err) {
  switch (err) {
    case ENOENT:
    // A path that runs through a plain file as if it were a directory cannot exist either, so it
    // counts as not found.
    case ENOTDIR:
      return IoErrorKind::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return IoErrorKind::PermissionDenied;
    case EEXIST:
      return IoErrorKind::AlreadyExists;
    case EINVAL:
    case ENAMETOOLONG:
      return IoErrorKind::InvalidInput;
    default:
      return IoErrorKind::Other;
  }
}

IoError IoError::from_errno(int err, const std::string& context) {
  IoError e;
  e.kind = io_error_kind_for_errno(err);
  e.os_error = err;
  e.message = context + ": " + std::strerror(err);
  return e;
}

IoError IoError::from_errno(int err, const std::filesystem::path& path, const std::string& context) {
  return from_errno(err, context + " " + path.string());
}

IoError IoError::from_error_code(const std::error_code& ec, const std::string& context) {
  // Values of these two categories can be read as errno; numbers from another category would be
  // misread, so then only the text is kept.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return from_errno(ec.value(), context);
  }
  IoError e;
  e.message = context + ": " + ec.message();
  return e;
}

IoError IoError::invalid_data(std::string message) {
  IoError e;
  e.kind = IoErrorKind::InvalidData;
  e.message = std::move(message);
  return e;
}

IoError IoError::invalid_input(std::string message) {
  IoError e;
  e.kind = IoErrorKind::InvalidInput;
  e.message = std::move(message);
  return e;
}

}  // namespace dravik_qes_core::util
