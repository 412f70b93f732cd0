// Recognising a module or program file's binary format and processor architectures, and whether it can run here.
#include "pkcs11/module_binary.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace dravik_qes_core::pkcs11 {
namespace {

using K = ModuleFileError::Kind;

// Works out from the first bytes of a file its binary format and processor architectures, then
// weighs them against the host. read_module_file fills a buffer and passes it to
// parse_module_header, which checks the length before it reads each field and returns a
// ModuleBinary or an error. From that result module_arch_matches_pair judges by host alone, and
// module_arch_supported_pair adds the application's own architectures on Apple silicon. The two
// forms that return an optional wrap these and drop the code of a module that runs.
constexpr std::uint32_t kCpuTypeX86 = 0x00000007;
constexpr std::uint32_t kCpuTypeX86_64 = 0x01000007;
constexpr std::uint32_t kCpuTypeArm64 = 0x0100000C;
constexpr std::uint32_t kCpuSubtypeArm64e = 2;
// Bounds the loop over the entry table: 16 entries of 32 bytes after the 8-byte header end at byte
// 520, well within the 4096 bytes read. It also turns away Java class files, which share the
// 0xCAFEBABE magic and have a version of 45 or more where the count would be.
constexpr std::uint32_t kMaxUniversalArchs = 16;

ModuleFileError too_short() { return ModuleFileError{K::TooShort, {}, 0}; }
ModuleFileError unknown_format() { return ModuleFileError{K::UnknownFormat, {}, 0}; }
ModuleFileError io(std::string text) { return ModuleFileError{K::Io, std::move(text), 0}; }

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
// Each byte is widened before the shift, since a byte promoted to int could run into the sign bit
// at << 24. The bytes 07 00 00 01 give 0x01000007.
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint32_t be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

// Reads four bytes unchecked; the caller must have made sure they exist.
bool magic(const std::uint8_t* p, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return p[0] == a && p[1] == b && p[2] == c && p[3] == d;
}

ArchKind macho_kind(std::uint32_t cpu_type, std::uint32_t cpu_subtype) {
  switch (cpu_type) {
    case kCpuTypeX86_64: return ArchKind::X86_64;
    // The top byte of the subtype holds capability flags and is masked off: 0x80000002 becomes 2
    // and counts as Arm64e.
    case kCpuTypeArm64: return (cpu_subtype & 0x00FFFFFF) == kCpuSubtypeArm64e ? ArchKind::Arm64e : ArchKind::Arm64;
    case kCpuTypeX86: return ArchKind::X86;
    default: return ArchKind::Other;
  }
}

bool has(const std::vector<ModuleArch>& archs, ArchKind kind) {
  return std::any_of(archs.begin(), archs.end(), [&](const ModuleArch& a) { return a.kind == kind; });
}

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

std::string module_file_error_text(const ModuleFileError& e) {
  switch (e.kind) {
    case K::Io: return e.io_text;
    case K::TooShort: return "file too short for its header";
    case K::UnknownFormat: return "unknown binary format";
    case K::BadUniversalCount: return fmt::format("bad universal binary architecture count {}", e.count);
  }
  return "unknown binary format";
}

std::expected<ModuleBinary, ModuleFileError> parse_module_header(const std::uint8_t* b, std::size_t n) {
  if (b == nullptr || n < 4) return std::unexpected(too_short());

  if (b[0] == 'M' && b[1] == 'Z') {
    if (n < 64) return std::unexpected(too_short());
    // Held in 64 bits so that the sums below cannot wrap: an offset of 0xFFFFFFFF plus 4 stays
    // above n and is reported as too short.
    const std::uint64_t e = le32(b + 60);
    if (n < e + 4) return std::unexpected(too_short());
    if (!magic(b + e, 'P', 'E', 0, 0)) return std::unexpected(unknown_format());
    if (n < e + 6) return std::unexpected(too_short());
    // The machine field follows the 4-byte signature: with e = 128 it fills bytes 132 and 133,
    // hence the check for e + 6.
    const std::uint16_t machine = le16(b + e + 4);
    ArchKind kind = machine == 0x8664 ? ArchKind::X86_64
                    : machine == 0xAA64 ? ArchKind::Arm64
                    : machine == 0x014C ? ArchKind::X86
                                        : ArchKind::Other;
    return ModuleBinary{{ModuleArch{kind, machine}}, BinaryFormat::Pe};
  }

  if (magic(b, 0x7F, 'E', 'L', 'F')) {
    if (n < 6) return std::unexpected(too_short());
    // Byte 5 gives the byte order of the later fields, 1 for little-endian and 2 for big-endian,
    // so it must be known before the machine field is read.
    const std::uint8_t encoding = b[5];
    if (encoding != 1 && encoding != 2) return std::unexpected(unknown_format());
    if (n < 20) return std::unexpected(too_short());
    // The field is at offset 18 in 32-bit and 64-bit files alike. The bytes 3E 00 in a
    // little-endian file give 62, so X86_64.
    const std::uint16_t machine = encoding == 1 ? le16(b + 18) : be16(b + 18);
    ArchKind kind = machine == 62 ? ArchKind::X86_64 : machine == 183 ? ArchKind::Arm64 : machine == 3 ? ArchKind::X86
                                                                                                         : ArchKind::Other;
    return ModuleBinary{{ModuleArch{kind, machine}}, BinaryFormat::Elf};
  }

  if (magic(b, 0xCA, 0xFE, 0xBA, 0xBE) || magic(b, 0xCA, 0xFE, 0xBA, 0xBF)) {
    // The magic ending in BF marks the variant with 64-bit offsets and sizes, which makes its
    // entries longer. Both variants store their header numbers big-endian.
    const std::size_t entry_size = b[3] == 0xBE ? 20 : 32;
    if (n < 8) return std::unexpected(too_short());
    const std::uint32_t count = be32(b + 4);
    if (count == 0 || count > kMaxUniversalArchs) {
      return std::unexpected(ModuleFileError{K::BadUniversalCount, {}, count});
    }
    ModuleBinary out;
    out.format = BinaryFormat::MachO;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t at = 8 + static_cast<std::size_t>(i) * entry_size;
      // A table cut short fails the whole file instead of giving a partial list. With two 20-byte
      // entries, at 8 and 28, 48 bytes are needed.
      if (n < at + entry_size) return std::unexpected(too_short());
      const std::uint32_t cpu = be32(b + at);
      out.archs.push_back(ModuleArch{macho_kind(cpu, be32(b + at + 4)), cpu});
    }
    return out;
  }

  // These are the 32-bit and 64-bit magics as a little-endian file stores them; CPU type and
  // subtype sit at offsets 4 and 8 in both.
  if (magic(b, 0xCE, 0xFA, 0xED, 0xFE) || magic(b, 0xCF, 0xFA, 0xED, 0xFE)) {
    if (n < 12) return std::unexpected(too_short());
    const std::uint32_t cpu = le32(b + 4);
    return ModuleBinary{{ModuleArch{macho_kind(cpu, le32(b + 8)), cpu}}, BinaryFormat::MachO};
  }

  return std::unexpected(unknown_format());
}

std::expected<ModuleBinary, ModuleFileError> read_module_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(io(errno_text(errno)));
  // Checked before the open because opening a FIFO for reading would block until a writer comes.
  // The fstat below repeats the test, as the path may name another file by then.
  if (!S_ISREG(st.st_mode)) return std::unexpected(io("not a regular file"));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(io(errno_text(errno)));
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(io(errno_text(err)));
  }
  if (!S_ISREG(opened.st_mode)) {
    ::close(fd);
    return std::unexpected(io("not a regular file"));
  }
  std::uint8_t head[kModuleHeadBytes];
  std::size_t got = 0;
  // read may deliver less than asked, so the loop goes on until the buffer is full or the file
  // ends.
  while (got < sizeof head) {
    const ssize_t r = ::read(fd, head + got, sizeof head - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(io(errno_text(err)));
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
  // Only `got` bytes are passed as valid; the rest of the buffer is uninitialised.
  return parse_module_header(head, got);
}

// Decided by the target of the build, without asking the running system. A build for any other
// target gets Other, which module_arch_matches_pair turns down for every module.
HostKind current_host_kind() {
#if defined(__linux__) && defined(__x86_64__)
  return HostKind::LinuxX86_64;
#elif defined(__linux__) && defined(__aarch64__)
  return HostKind::LinuxArm64;
#else
  return HostKind::Other;
#endif
}

ArchVerdict module_arch_matches_pair(HostKind host, bool rosetta, const ModuleBinary& m) {
  // The code carries no meaning when `incompatible` is false and the code is 0, so callers must
  // test the flag first.
  constexpr ArchVerdict ok{false, ModuleArchError::ModuleArm64OnlyOnIntel};  // (false, 0)
  const auto no = [](ModuleArchError e) { return ArchVerdict{true, e}; };
  std::optional<BinaryFormat> needed;
  switch (host) {
    case HostKind::MacIntel:
    case HostKind::MacAppleSilicon: needed = BinaryFormat::MachO; break;
    case HostKind::Windows: needed = BinaryFormat::Pe; break;
    case HostKind::LinuxX86_64:
    case HostKind::LinuxArm64: needed = BinaryFormat::Elf; break;
    case HostKind::Other: return no(ModuleArchError::UnsupportedModule);
  }
  if (m.format != needed || m.archs.empty()) return no(ModuleArchError::UnsupportedModule);
  const auto& a = m.archs;
  switch (host) {
    case HostKind::MacIntel:
      // The order of tests matters for universal files: one with X86_64 and Arm64 runs here, and
      // one with only Arm64 and X86 is reported as arm64-only.
      if (has(a, ArchKind::X86_64)) return ok;
      if (has(a, ArchKind::Arm64)) return no(ModuleArchError::ModuleArm64OnlyOnIntel);
      if (has(a, ArchKind::X86)) return no(ModuleArchError::Module32BitOnly);
      return no(ModuleArchError::UnsupportedModule);
    case HostKind::MacAppleSilicon:
      // `has` compares kinds exactly, so a module with nothing but Arm64e does not pass here and
      // ends as UnsupportedModule.
      if (has(a, ArchKind::Arm64)) return ok;
      // Runs through Rosetta when it is there: compatible, but named (code 1).
      if (has(a, ArchKind::X86_64)) return ArchVerdict{!rosetta, ModuleArchError::RosettaMissing};
      if (has(a, ArchKind::X86)) return no(ModuleArchError::Module32BitOnly);
      return no(ModuleArchError::UnsupportedModule);
    case HostKind::Windows:
    case HostKind::LinuxX86_64:
      if (has(a, ArchKind::X86_64)) return ok;
      if (has(a, ArchKind::X86)) return no(ModuleArchError::Module32BitOnly);
      return no(ModuleArchError::UnsupportedModule);
    case HostKind::LinuxArm64:
      if (has(a, ArchKind::Arm64)) return ok;
      return no(ModuleArchError::UnsupportedModule);
    case HostKind::Other: break;
  }
  return no(ModuleArchError::UnsupportedModule);
}

ArchVerdict module_arch_supported_pair(HostKind host, bool rosetta, const ModuleBinary& m,
                                       const std::vector<ModuleArch>& app) {
  const ArchVerdict basic = module_arch_matches_pair(host, rosetta, m);
  if (host != HostKind::MacAppleSilicon) return basic;
  // Arm64 is tried before X86_64, so two universal binaries that share both are not reported as
  // needing Rosetta.
  if (has(app, ArchKind::Arm64) && has(m.archs, ArchKind::Arm64)) return {false, ModuleArchError::ModuleArm64OnlyOnIntel};
  if (!has(app, ArchKind::Arm64) && has(app, ArchKind::Arm64e) && has(m.archs, ArchKind::Arm64)) {
    return {false, ModuleArchError::ModuleArm64OnlyOnIntel};
  }
  if (has(m.archs, ArchKind::X86_64) && has(app, ArchKind::X86_64)) return {!rosetta, ModuleArchError::RosettaMissing};
  // For an arm64-only application and an x86_64-only module, the basic verdict is compatible when
  // Rosetta is present, so the reason becomes NoCommonArch. Without Rosetta the basic reason,
  // RosettaMissing, is kept.
  return {true, basic.incompatible ? basic.code : ModuleArchError::NoCommonArch};
}

std::optional<ModuleArchError> module_arch_matches(HostKind host, bool rosetta, const ModuleBinary& m) {
  const ArchVerdict v = module_arch_matches_pair(host, rosetta, m);
  // Code 1 with Rosetta present counts as running, so its code is lost here; callers that need it
  // use the pair form.
  return v.incompatible ? std::optional(v.code) : std::nullopt;
}

std::optional<ModuleArchError> module_arch_supported(HostKind host, bool rosetta, const ModuleBinary& m,
                                                     const std::vector<ModuleArch>& app) {
  const ArchVerdict v = module_arch_supported_pair(host, rosetta, m, app);
  return v.incompatible ? std::optional(v.code) : std::nullopt;
}

}  // namespace dravik_qes_core::pkcs11
