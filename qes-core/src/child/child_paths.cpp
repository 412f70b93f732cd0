// The running program's own path through /proc/self/exe.
#include "child/child_paths.h"

#include <filesystem>
#include <system_error>

namespace dravik_qes_core::child {

namespace {

namespace fs = std::filesystem;

// Finds the running program through /proc/self/exe and derives from it the path of a child
// program: either the program itself or sealrunner in the same folder. Both public functions go
// through current_exe, whose purpose argument only words the failure text.
ChildProgramError text(std::string t) { return ChildProgramError{std::move(t)}; }

std::expected<fs::path, ChildProgramError> current_exe(const char* purpose) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(text(std::string("current_exe unavailable for ") + purpose + ": " + ec.message()));
  // Resolving needs the file to exist, so this step fails if the program was deleted while
  // running, even though the link could still be read.
  const fs::path canonical = fs::canonical(exe, ec);
  if (ec) {
    return std::unexpected(text(std::string("current_exe cannot be resolved for ") + purpose + ": " + ec.message()));
  }
  return canonical;
}

}  // namespace

std::expected<std::string, ChildProgramError> sealrunner_path() {
  auto exe = current_exe("sealrunner");
  if (!exe) return std::unexpected(exe.error());
  // The root path is its own parent, hence the second test.
  if (!exe->has_parent_path() || exe->parent_path() == *exe) {
    return std::unexpected(text("current_exe has no parent directory for sealrunner"));
  }
  return (exe->parent_path() / "sealrunner").string();
}

std::expected<std::string, ChildProgramError> own_exe_for_child() {
  auto exe = current_exe("PKCS#11 child");
  if (!exe) return std::unexpected(exe.error());
  return exe->string();
}

}  // namespace dravik_qes_core::child
