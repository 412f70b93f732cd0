/*
 * Checks how the first bytes of a module become a list of CPU architectures and how that list is
 * judged against a host. Small builders craft PE, ELF and Mach-O headers in memory;
 * parse_module_header turns them into a ModuleBinary or a ModuleFileError, and read_module_file
 * does the same for a file on disk. The matching functions take a ModuleBinary, the host kind and
 * whether Rosetta is present, in some forms also the application's architectures, and say whether
 * the module can run or why not.
 */
#include "pkcs11/module_binary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <vector>

#include "support/softhsm_fixture.h"
#include "support/temp_dir.h"

namespace dravik_qes_core::pkcs11 {
namespace {

using pkcs11::ModuleArchError;
using Bytes = std::vector<std::uint8_t>;

// The put helpers write a number byte by byte in a fixed order and grow the buffer when it is too
// small, so the headers come out alike on any host. Here 0x8664 is stored as 64 86.
void put_le16(Bytes& b, std::size_t at, std::uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put_le32(Bytes& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Universal Mach-O headers are big-endian whatever CPUs they list, so the shift runs 24, 16, 8, 0.
void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}

// Builds a PE file that ends right after its machine field, 128 + 6 = 134 bytes by default, so
// that cutting one byte already makes it too short. The offset e must be 64 or more, or the
// signature would run into the offset field at bytes 60 to 63.
Bytes pe(std::uint16_t machine, std::uint32_t e = 0x80) {
  Bytes b(e + 6, 0);
  b[0] = 'M';
  b[1] = 'Z';
  put_le32(b, 60, e);
  // The signature is four bytes long; its two closing zeros come from the initial fill.
  b[e] = 'P';
  b[e + 1] = 'E';
  put_le16(b, e + 4, machine);
  return b;
}

// Byte 5 gives the byte order, 1 for little-endian and 2 for big-endian, and decides how the
// machine number at offset 18 is stored. Any other value is written little-endian, which lets a
// test pass an invalid 3. The class in byte 4 stays zero, so the expected kinds can come from the
// machine number alone.
Bytes elf(std::uint8_t encoding, std::uint16_t machine) {
  Bytes b(20, 0);
  b[0] = 0x7F;
  b[1] = 'E';
  b[2] = 'L';
  b[3] = 'F';
  b[5] = encoding;
  if (encoding == 2) {
    b[18] = static_cast<std::uint8_t>(machine >> 8);
    b[19] = static_cast<std::uint8_t>(machine);
  } else {
    put_le16(b, 18, machine);
  }
  return b;
}

// Builds a universal Mach-O header: magic and count in 8 bytes, then one record for each
// architecture, 20 bytes long or 32 in the wide form. Only the CPU type and subtype are filled in.
Bytes fat(bool wide, std::vector<std::pair<std::uint32_t, std::uint32_t>> archs, std::uint32_t count_override = 0) {
  const std::size_t entry = wide ? 32 : 20;
  Bytes b{0xCA, 0xFE, 0xBA, static_cast<std::uint8_t>(wide ? 0xBF : 0xBE)};
  // An override lets the header claim more records than follow. Zero means no override, so a count
  // of zero has to come from an empty list.
  put_be32(b, 4, count_override ? count_override : static_cast<std::uint32_t>(archs.size()));
  for (std::size_t i = 0; i < archs.size(); ++i) {
    put_be32(b, 8 + i * entry, archs[i].first);
    put_be32(b, 8 + i * entry + 4, archs[i].second);
    // Pads each record to its full length, the last one included. Two narrow records give 8 + 2 *
    // 20 = 48 bytes, and the truncation test relies on 47 being too few.
    b.resize(8 + (i + 1) * entry);
  }
  return b;
}

// A 64-bit little-endian Mach-O header cut off after the subtype, 12 bytes in all.
Bytes thin_macho(std::uint32_t cpu, std::uint32_t sub) {
  Bytes b{0xCF, 0xFA, 0xED, 0xFE};
  put_le32(b, 4, cpu);
  put_le32(b, 8, sub);
  return b;
}

auto parse(const Bytes& b) { return parse_module_header(b.data(), b.size()); }

// The raw machine number is kept beside the kind, so a CPU that maps to Other can still be told by
// its number.
ModuleBinary one(BinaryFormat f, ArchKind k, std::uint32_t machine) { return ModuleBinary{{ModuleArch{k, machine}}, f}; }

TEST(ModuleHeader, RecognisesFormats) {
  EXPECT_EQ(parse(pe(0x8664)), one(BinaryFormat::Pe, ArchKind::X86_64, 0x8664));
  EXPECT_EQ(parse(pe(0xAA64)), one(BinaryFormat::Pe, ArchKind::Arm64, 0xAA64));
  EXPECT_EQ(parse(pe(0x014C)), one(BinaryFormat::Pe, ArchKind::X86, 0x014C));
  // A machine number without a kind of its own is no error: the header parses and the kind is
  // Other.
  EXPECT_EQ(parse(pe(0x01C4)), one(BinaryFormat::Pe, ArchKind::Other, 0x01C4));
  EXPECT_EQ(parse(elf(1, 62)), one(BinaryFormat::Elf, ArchKind::X86_64, 62));
  EXPECT_EQ(parse(elf(2, 183)), one(BinaryFormat::Elf, ArchKind::Arm64, 183));
  EXPECT_EQ(parse(elf(1, 3)), one(BinaryFormat::Elf, ArchKind::X86, 3));
  EXPECT_EQ(parse(elf(1, 40)), one(BinaryFormat::Elf, ArchKind::Other, 40));
  // The CPU type alone means arm64; the subtype 2 turns it into arm64e.
  EXPECT_EQ(parse(thin_macho(0x0100000C, 2)), one(BinaryFormat::MachO, ArchKind::Arm64e, 0x0100000C));
  EXPECT_EQ(parse(thin_macho(0x01000007, 3)), one(BinaryFormat::MachO, ArchKind::X86_64, 0x01000007));

  // Records keep their file order, and an unknown CPU type does not spoil the others. The third
  // subtype, 0x80000002, carries a flag in its top byte; cut to 24 bits it is 2, hence arm64e.
  auto universal = parse(fat(false, {{0x01000007, 3}, {0x0100000C, 0}, {0x0100000C, 0x80000002}, {0x12, 0}}));
  ASSERT_TRUE(universal.has_value());
  EXPECT_EQ(universal->format, BinaryFormat::MachO);
  ASSERT_EQ(universal->archs.size(), 4u);
  EXPECT_EQ(universal->archs[0].kind, ArchKind::X86_64);
  EXPECT_EQ(universal->archs[1].kind, ArchKind::Arm64);
  EXPECT_EQ(universal->archs[2].kind, ArchKind::Arm64e);  // only the low 24 bits of the subtype count
  EXPECT_EQ(universal->archs[3].kind, ArchKind::Other);
  auto wide = parse(fat(true, {{0x00000007, 3}}));
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->archs[0].kind, ArchKind::X86);
}

TEST(ModuleHeader, Refusals) {
  using K = ModuleFileError::Kind;
  // Reads error() without a check, so it may be used only on input that must be refused.
  auto kind_of = [](const Bytes& b) { return parse(b).error().kind; };
  EXPECT_EQ(kind_of({0x4D, 0x5A, 0}), K::TooShort);
  Bytes short_pe = pe(0x8664);
  // The offset field fills bytes 60 to 63, so 63 bytes lack just its last one.
  short_pe.resize(63);
  EXPECT_EQ(kind_of(short_pe), K::TooShort);
  Bytes far_pe = pe(0x8664, 0x80);
  put_le32(far_pe, 60, 5000);  // the PE header would lie beyond the 4096 bytes read
  EXPECT_EQ(kind_of(far_pe), K::TooShort);
  Bytes no_sig = pe(0x8664);
  no_sig[0x80] = 'X';
  EXPECT_EQ(kind_of(no_sig), K::UnknownFormat);
  Bytes pe_no_machine = pe(0x8664);
  // Keeps the whole signature but only the first of the two machine bytes.
  pe_no_machine.resize(0x80 + 5);
  EXPECT_EQ(kind_of(pe_no_machine), K::TooShort);
  EXPECT_EQ(kind_of(elf(3, 62)), K::UnknownFormat);
  Bytes short_elf = elf(1, 62);
  // The machine number sits in bytes 18 and 19, so 19 bytes cut it in half.
  short_elf.resize(19);
  EXPECT_EQ(kind_of(short_elf), K::TooShort);
  EXPECT_EQ(kind_of({0x7F, 'E', 'L', 'F', 2}), K::TooShort);
  // The count is judged before the length: 17 records are claimed and none follow, yet the answer
  // is BadUniversalCount and not TooShort. The error carries the count it refused.
  EXPECT_EQ(parse(fat(false, {}, 17)).error(), (ModuleFileError{K::BadUniversalCount, {}, 17}));
  EXPECT_EQ(parse(fat(false, {}, 0)).error(), (ModuleFileError{K::BadUniversalCount, {}, 0}));
  Bytes truncated_fat = fat(false, {{0x01000007, 3}, {0x0100000C, 0}});
  truncated_fat.resize(truncated_fat.size() - 1);
  EXPECT_EQ(kind_of(truncated_fat), K::TooShort);
  EXPECT_EQ(kind_of({0xFE, 0xED, 0xFA, 0xCF, 0, 0, 0, 7, 0, 0, 0, 3}), K::UnknownFormat);  // big-endian thin Mach-O
  // Eight bytes hold the magic and the CPU type but not the subtype, without which arm64 and
  // arm64e could not be told apart.
  EXPECT_EQ(kind_of({0xCF, 0xFA, 0xED, 0xFE, 7, 0, 0, 1}), K::TooShort);
  EXPECT_EQ(kind_of({'#', '!', '/', 'b', 'i', 'n'}), K::UnknownFormat);
  // A null pointer is valid input as long as the length is zero.
  EXPECT_EQ(parse_module_header(nullptr, 0).error().kind, K::TooShort);
}

TEST(ModuleHeader, RandomAndTruncatedInputsNeverCrash) {
  // Every prefix of every crafted header, and random bytes behind each magic.
  std::vector<Bytes> seeds = {pe(0x8664), elf(1, 62), elf(2, 183), fat(false, {{0x01000007, 3}, {0x0100000C, 0}}),
                              fat(true, {{0x0100000C, 2}}), thin_macho(0x0100000C, 0)};
  for (const auto& s : seeds) {
    for (std::size_t n = 0; n <= s.size(); ++n) (void)parse_module_header(s.data(), n);
  }
  // The fixed seed makes each run use the same bytes, so a crash can be repeated.
  std::mt19937 rng(42);
  for (int i = 0; i < 2000; ++i) {
    Bytes b(static_cast<std::size_t>(rng() % 300));
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    const auto& seed = seeds[static_cast<std::size_t>(i) % seeds.size()];
    // Copying the first four bytes of a seed gets the noise past the magic check and into the code
    // that reads offsets and counts. The six seeds take turns, so each gets about 333 of the 2000
    // rounds. No result is compared; the test only has to come through.
    for (std::size_t k = 0; k < 4 && k < b.size(); ++k) b[k] = seed[k];
    (void)parse_module_header(b.data(), b.size());
  }
}

TEST(ReadModuleFile, RealFilesAndErrors) {
  auto softhsm = read_module_file(dravik_test::kSoftHsmModule);
  ASSERT_TRUE(softhsm.has_value()) << module_file_error_text(softhsm.error());
  EXPECT_EQ(softhsm->format, BinaryFormat::Elf);
  ASSERT_EQ(softhsm->archs.size(), 1u);
#if defined(__x86_64__)
  EXPECT_EQ(softhsm->archs[0].kind, ArchKind::X86_64);
  // nullopt means no objection: the installed library must suit the host that runs the test.
  EXPECT_FALSE(module_arch_matches(current_host_kind(), false, *softhsm).has_value());
#endif

  dravik_test::TempDir dir;
  auto folder = read_module_file(dir.path().string());
  ASSERT_FALSE(folder.has_value());
  // Linux lets a directory be opened for reading, so the file type is what refuses it, with a text
  // of its own; an absent file gets the system's message.
  EXPECT_EQ(folder.error(), (ModuleFileError{ModuleFileError::Kind::Io, "not a regular file", 0}));
  auto missing = read_module_file((dir.path() / "absent.so").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ModuleFileError::Kind::Io);
  EXPECT_EQ(missing.error().io_text, "No such file or directory");

  // A PE header beyond the first 4096 bytes of a real file is out of reach.
  Bytes far(8192, 0);
  // The header at 5000 is complete and lies well inside the 8192 bytes, so TooShort here stems
  // from the read limit and not from the file's size.
  far[0] = 'M';
  far[1] = 'Z';
  put_le32(far, 60, 5000);
  far[5000] = 'P';
  far[5001] = 'E';
  put_le16(far, 5004, 0x8664);
  dravik_test::write_file(dir / "far.dll", std::string(far.begin(), far.end()));
  EXPECT_EQ(read_module_file((dir / "far.dll").string()).error().kind, ModuleFileError::Kind::TooShort);
}

TEST(ModuleArch, MatchesPerHost) {
  using H = HostKind;
  const auto pe64 = one(BinaryFormat::Pe, ArchKind::X86_64, 0x8664);
  const auto pe32 = one(BinaryFormat::Pe, ArchKind::X86, 0x014C);
  const auto pe_arm = one(BinaryFormat::Pe, ArchKind::Arm64, 0xAA64);
  const auto elf64 = one(BinaryFormat::Elf, ArchKind::X86_64, 62);
  const auto elf_arm = one(BinaryFormat::Elf, ArchKind::Arm64, 183);
  const auto elf32 = one(BinaryFormat::Elf, ArchKind::X86, 3);
  const auto mac_x86 = one(BinaryFormat::MachO, ArchKind::X86_64, 0x01000007);
  const auto mac_arm = one(BinaryFormat::MachO, ArchKind::Arm64, 0x0100000C);
  const auto mac_arm64e = one(BinaryFormat::MachO, ArchKind::Arm64e, 0x0100000C);
  const ModuleBinary empty{{}, BinaryFormat::Elf};
  struct Case {
    H host;
    bool rosetta;
    ModuleBinary module;
    std::optional<ModuleArchError> expected;
  };
  // A wrong format and a wrong CPU share UnsupportedModule, as does an empty list, while 32-bit
  // x86 has its own code on Windows and Linux. Rosetta turns mac_x86 from RosettaMissing into a
  // match but does not help the arm64e module.
  const Case cases[] = {
      {H::Windows, false, pe64, std::nullopt},
      {H::Windows, false, pe32, ModuleArchError::Module32BitOnly},
      {H::Windows, false, pe_arm, ModuleArchError::UnsupportedModule},
      {H::Windows, false, elf64, ModuleArchError::UnsupportedModule},
      {H::LinuxX86_64, false, elf64, std::nullopt},
      {H::LinuxX86_64, false, elf32, ModuleArchError::Module32BitOnly},
      {H::LinuxX86_64, false, elf_arm, ModuleArchError::UnsupportedModule},
      {H::LinuxX86_64, false, pe64, ModuleArchError::UnsupportedModule},
      {H::LinuxX86_64, false, empty, ModuleArchError::UnsupportedModule},
      {H::LinuxArm64, false, elf_arm, std::nullopt},
      {H::LinuxArm64, false, elf64, ModuleArchError::UnsupportedModule},
      {H::MacIntel, false, mac_x86, std::nullopt},
      {H::MacIntel, false, mac_arm, ModuleArchError::ModuleArm64OnlyOnIntel},
      {H::MacAppleSilicon, false, mac_arm, std::nullopt},
      {H::MacAppleSilicon, false, mac_x86, ModuleArchError::RosettaMissing},
      {H::MacAppleSilicon, true, mac_x86, std::nullopt},
      {H::MacAppleSilicon, true, mac_arm64e, ModuleArchError::UnsupportedModule},
      {H::Other, true, elf64, ModuleArchError::UnsupportedModule},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(module_arch_matches(c.host, c.rosetta, c.module), c.expected) << static_cast<int>(c.host);
  }
}

// On Apple silicon the application's architecture picks which part of a universal module counts.
// An arm64 or arm64e application uses the Arm64 part, an x86_64 one needs the other part and with
// it Rosetta, and one that shares no part gets NoCommonArch.
TEST(ModuleArch, SupportedOnAppleSiliconDependsOnTheApplication) {
  const ModuleBinary universal{{ModuleArch{ArchKind::X86_64, 0x01000007}, ModuleArch{ArchKind::Arm64, 0x0100000C}},
                               BinaryFormat::MachO};
  const std::vector<ModuleArch> app_arm = {{ArchKind::Arm64, 0x0100000C}};
  const std::vector<ModuleArch> app_arm64e = {{ArchKind::Arm64e, 0x0100000C}};
  const std::vector<ModuleArch> app_x86 = {{ArchKind::X86_64, 0x01000007}};
  const std::vector<ModuleArch> app_other = {{ArchKind::Other, 1}};
  EXPECT_EQ(module_arch_supported(HostKind::MacAppleSilicon, false, universal, app_arm), std::nullopt);
  EXPECT_EQ(module_arch_supported(HostKind::MacAppleSilicon, false, universal, app_arm64e), std::nullopt);
  EXPECT_EQ(module_arch_supported(HostKind::MacAppleSilicon, false, universal, app_x86),
            ModuleArchError::RosettaMissing);
  EXPECT_EQ(module_arch_supported(HostKind::MacAppleSilicon, true, universal, app_x86), std::nullopt);
  EXPECT_EQ(module_arch_supported(HostKind::MacAppleSilicon, false, universal, app_other),
            ModuleArchError::NoCommonArch);
  const ModuleBinary x86_only{{ModuleArch{ArchKind::X86_64, 0x01000007}}, BinaryFormat::MachO};
  // The host's objection comes first: without Rosetta this module is refused as RosettaMissing,
  // although it has no part in common with the application either. With Rosetta the same pair
  // gives NoCommonArch, as the next test shows.
  EXPECT_EQ(module_arch_supported(HostKind::MacAppleSilicon, false, x86_only, app_arm),
            ModuleArchError::RosettaMissing);
  // Elsewhere the module alone decides.
  const ModuleBinary elf64{{ModuleArch{ArchKind::X86_64, 62}}, BinaryFormat::Elf};
  EXPECT_EQ(module_arch_supported(HostKind::LinuxX86_64, false, elf64, app_other), std::nullopt);
}

TEST(ModuleArch, PairFormNamesRosettaOnACompatibleModule) {
  const ModuleBinary x86_only{{ModuleArch{ArchKind::X86_64, 0x01000007}}, BinaryFormat::MachO};
  const ModuleBinary arm_only{{ModuleArch{ArchKind::Arm64, 0x0100000C}}, BinaryFormat::MachO};
  const std::vector<ModuleArch> app_x86 = {{ArchKind::X86_64, 0x01000007}};
  const std::vector<ModuleArch> app_arm = {{ArchKind::Arm64, 0x0100000C}};
  using E = ModuleArchError;
  struct Case {
    bool rosetta;
    const ModuleBinary* module;
    const std::vector<ModuleArch>* app;  // none: the host alone
    // The flag comes first and alone decides. The code is filled in even for a module that runs,
    // as in {false, RosettaMissing}, so it must not be read as a refusal by itself.
    ArchVerdict expected;
  };
  const Case cases[] = {
      {true, &x86_only, nullptr, {false, E::RosettaMissing}},
      {false, &x86_only, nullptr, {true, E::RosettaMissing}},
      {false, &arm_only, nullptr, {false, E::ModuleArm64OnlyOnIntel}},
      {true, &x86_only, &app_x86, {false, E::RosettaMissing}},
      {false, &x86_only, &app_x86, {true, E::RosettaMissing}},
      {true, &x86_only, &app_arm, {true, E::NoCommonArch}},
      {false, &arm_only, &app_x86, {true, E::NoCommonArch}},
  };
  for (const Case& c : cases) {
    // A null app selects the form that looks at the host alone.
    const ArchVerdict v = c.app ? module_arch_supported_pair(HostKind::MacAppleSilicon, c.rosetta, *c.module, *c.app)
                                : module_arch_matches_pair(HostKind::MacAppleSilicon, c.rosetta, *c.module);
    EXPECT_EQ(v, c.expected);
    // The older form keeps answering "runs, or why not".
    const auto old = c.app ? module_arch_supported(HostKind::MacAppleSilicon, c.rosetta, *c.module, *c.app)
                           : module_arch_matches(HostKind::MacAppleSilicon, c.rosetta, *c.module);
    // Folds the pair into the older answer: {false, RosettaMissing} becomes nullopt, {true,
    // NoCommonArch} becomes NoCommonArch. Both forms must agree for each case.
    EXPECT_EQ(old, c.expected.incompatible ? std::optional(c.expected.code) : std::nullopt);
  }
}

}  // namespace
}  // namespace dravik_qes_core::pkcs11
