// Recognising a module or program file's binary format and processor architectures, and whether it can run here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pkcs11/module_arch_error.h"

namespace dravik_qes_core::pkcs11 {

enum class ArchKind : std::uint32_t { X86_64 = 0, Arm64 = 1, Arm64e = 2, X86 = 3, Other = 4 };

struct ModuleArch {
  ArchKind kind = ArchKind::Other;
  std::uint32_t machine = 0;  // the raw machine or CPU-type value of the file
  bool operator==(const ModuleArch&) const = default;
};

enum class BinaryFormat : std::uint8_t { MachO = 0, Pe = 1, Elf = 2 };

struct ModuleBinary {
  std::vector<ModuleArch> archs;  // one per architecture of a universal Mach-O file, else one
  BinaryFormat format = BinaryFormat::Elf;
  bool operator==(const ModuleBinary&) const = default;
};

struct ModuleFileError {
  enum class Kind { Io, TooShort, UnknownFormat, BadUniversalCount };
  Kind kind = Kind::Io;
  std::string io_text;        // Io: the system's text, or "not a regular file"
  std::uint32_t count = 0;    // BadUniversalCount: the architecture count
  bool operator==(const ModuleFileError&) const = default;
};

std::string module_file_error_text(const ModuleFileError& error);

// The most bytes read from the start of a file.
inline constexpr std::size_t kModuleHeadBytes = 4096;

// Reads at most the first 4096 bytes of a regular file and recognises them.
std::expected<ModuleBinary, ModuleFileError> read_module_file(const std::string& path);

// Recognises PE, ELF and Mach-O (universal, or single-architecture little-endian) headers.
std::expected<ModuleBinary, ModuleFileError> parse_module_header(const std::uint8_t* bytes, std::size_t n);

// 0 macOS on Intel, 1 macOS on Apple silicon, 2 Windows, 3 Linux on x86-64,
// 4 Linux on arm64, 5 any other host.
enum class HostKind : std::uint8_t { MacIntel = 0, MacAppleSilicon = 1, Windows = 2, LinuxX86_64 = 3, LinuxArm64 = 4, Other = 5 };

// The host this build runs on.
HostKind current_host_kind();

// Whether a module can run, with its code: (false, 0) runs; (false, 1) runs
// through Rosetta on Apple silicon; (true, code) does not run, and why.
struct ArchVerdict {
  bool incompatible = false;
  pkcs11::ModuleArchError code = pkcs11::ModuleArchError::ModuleArm64OnlyOnIntel;
  bool operator==(const ArchVerdict&) const = default;
};

// The verdict for the host. Only the Apple silicon host looks at `rosetta`.
ArchVerdict module_arch_matches_pair(HostKind host, bool rosetta, const ModuleBinary& module);

// Like module_arch_matches_pair, but on Apple silicon the architectures of the
// application binary that will load the module decide.
ArchVerdict module_arch_supported_pair(HostKind host, bool rosetta, const ModuleBinary& module,
                                       const std::vector<ModuleArch>& app_archs);

// The same verdicts as "runs (nothing), or why not": a module that runs
// through Rosetta counts as running.
std::optional<pkcs11::ModuleArchError> module_arch_matches(HostKind host, bool rosetta, const ModuleBinary& module);

std::optional<pkcs11::ModuleArchError> module_arch_supported(HostKind host, bool rosetta, const ModuleBinary& module,
                                                             const std::vector<ModuleArch>& app_archs);

}  // namespace dravik_qes_core::pkcs11
