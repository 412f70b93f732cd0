// A module file opened once for vetting and loading, so that the bytes checked are the bytes that run.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/io_error.h"

namespace dravik_qes_core::pkcs11 {

// An open, read-only descriptor of a regular module file, with the path the
// caller named it by and the canonical path it was opened at. The module gate
// hands one out for every path it lets through; the loaders take it, so a file
// swapped after the check cannot be loaded in its place.
class ModuleFile {
 public:
  ModuleFile(ModuleFile&& other) noexcept;
  ModuleFile& operator=(ModuleFile&& other) noexcept;
  ModuleFile(const ModuleFile&) = delete;
  ModuleFile& operator=(const ModuleFile&) = delete;
  ~ModuleFile();

  const std::string& path() const { return path_; }            // as the caller gave it
  const std::string& canonical() const { return canonical_; }  // where it was opened
  int fd() const { return fd_; }

 private:
  friend std::expected<ModuleFile, util::IoError> open_module_at(std::string_view given,
                                                                 const std::string& canonical);
  ModuleFile(std::string path, std::string canonical, int fd)
      : path_(std::move(path)), canonical_(std::move(canonical)), fd_(fd) {}

  std::string path_;
  std::string canonical_;
  int fd_ = -1;
};

// The canonical form of an existing file (realpath: absolute, every link
// resolved); none when the file does not exist or cannot be reached.
std::optional<std::string> canonical_module_path(std::string_view path);

// Opens `canonical` read-only without following a final link, and makes sure
// that it is a regular file and that the opened file is still found at exactly
// that canonical path (no component was swapped for a link meanwhile).
// `given` is kept as the module's path. Does not vet anything by itself: the
// module gate decides first.
std::expected<ModuleFile, util::IoError> open_module_at(std::string_view given, const std::string& canonical);

// Canonicalises `path` and opens it with open_module_at. For modules that
// are deliberately loaded without the gate (tests, diagnostics).
std::expected<ModuleFile, util::IoError> open_module_file(std::string_view path);

// Lower-case hexadecimal SHA-256 of the whole file, read through the descriptor.
std::expected<std::string, util::IoError> module_file_sha256(const ModuleFile& file);

// The name the dynamic loader is given for this file: "/proc/self/fd/N" of a
// descriptor that the process keeps for the file's identity (device and inode)
// until it exits. Keeping it open means that the name always refers to this
// file, so the loader's own cache of names can never hand out another module.
std::expected<std::string, util::IoError> module_load_path(const ModuleFile& file);

}  // namespace dravik_qes_core::pkcs11
