#include "real/host_facts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/command_output.h"
#include "real/real_env.h"

namespace dravik_sistem_kontrol::real {
namespace {

namespace fs = std::filesystem;
using dravik_qes_core::pkcs11::ArchKind;
using dravik_qes_core::pkcs11::BinaryFormat;
using dravik_qes_core::pkcs11::ModuleArch;
using Bytes = std::vector<std::uint8_t>;

void put16le(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = (v >> 8) & 0xFF;
}
void put32le(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}
void put32be(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * (3 - i))) & 0xFF;
}

// A whole ELF header of a shared object for `machine`.
Bytes elf(bool is64, std::uint16_t machine) {
  Bytes b(is64 ? 64 : 52, 0);
  b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F';
  b[4] = is64 ? 2 : 1;  // class
  b[5] = 1;             // little-endian
  b[6] = 1;             // version
  put16le(b, 16, 3);    // ET_DYN
  put16le(b, 18, machine);
  put32le(b, 20, 1);
  put16le(b, is64 ? 52 : 40, is64 ? 64 : 52);  // e_ehsize
  return b;
}

Bytes pe(std::uint16_t machine) {
  Bytes b(0x90, 0);
  b[0] = 'M', b[1] = 'Z';
  put32le(b, 0x3C, 0x80);
  b[0x80] = 'P', b[0x81] = 'E';
  put16le(b, 0x84, machine);
  return b;
}

constexpr std::uint32_t kCpuX86 = 7, kCpuX86_64 = 0x01000007, kCpuArm64 = 0x0100000C;

Bytes macho(std::uint32_t cpu, std::uint32_t subtype = 0) {
  Bytes b(32, 0);
  put32le(b, 0, 0xFEEDFACF);
  put32le(b, 4, cpu);
  put32le(b, 8, subtype);
  return b;
}

Bytes universal(const std::vector<std::uint32_t>& cpus) {
  Bytes b(8 + 20 * cpus.size(), 0);
  put32be(b, 0, 0xCAFEBABE);
  put32be(b, 4, static_cast<std::uint32_t>(cpus.size()));
  for (std::size_t i = 0; i < cpus.size(); ++i) put32be(b, 8 + 20 * i, cpus[i]);
  return b;
}

class ModuleFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/module-arch-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string file(const std::string& name, const Bytes& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
  fs::path dir_;
};

std::string readelf_machine(const std::string& path) {
  const auto output = dravik_test::command_output_lines("readelf -h '" + path + "' 2>/dev/null");
  if (!output) return {};
  for (const std::string& line : output->lines) {
    const auto at = line.find("Machine:");
    if (at == std::string::npos) continue;
    const auto value = line.find_first_not_of(' ', at + 8);
    return value == std::string::npos ? std::string() : line.substr(value);
  }
  return {};
}

TEST_F(ModuleFiles, CraftedElfFilesAreWhatReadelfSays) {
  struct Case {
    bool is64;
    std::uint16_t machine;
    const char* readelf;
  };
  const Case cases[] = {{true, 62, "Advanced Micro Devices X86-64"}, {false, 3, "Intel 80386"}, {true, 183, "AArch64"}};
  for (const Case& c : cases) {
    const std::string path = file("m" + std::to_string(c.machine) + ".so", elf(c.is64, c.machine));
    EXPECT_EQ(readelf_machine(path), c.readelf);
    auto facts = dravik_qes_core::pkcs11::read_module_file(path);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->archs.at(0).machine, c.machine);
  }
}

TEST_F(ModuleFiles, ReportsOverHostKinds) {
  const std::string elf64 = file("a.so", elf(true, 62));
  const std::string elf32 = file("b.so", elf(false, 3));
  const std::string elfarm = file("c.so", elf(true, 183));
  const std::string pe64 = file("a.dll", pe(0x8664));
  const std::string pe32 = file("b.dll", pe(0x014C));
  const std::string pearm = file("c.dll", pe(0xAA64));
  const std::string pe452 = file("d.dll", pe(0x01C4));
  const std::string mx64 = file("a.dylib", macho(kCpuX86_64));
  const std::string mx86 = file("b.dylib", macho(kCpuX86));
  const std::string marm = file("c.dylib", macho(kCpuArm64));
  const std::string marm64e = file("d.dylib", macho(kCpuArm64, 2));
  const std::string mfat = file("e.dylib", universal({kCpuX86_64, kCpuArm64}));
  const std::string folder = (dir_ / "klasor").string();
  fs::create_directories(folder);

  const ModuleBinary app_arm64e{{ModuleArch{ArchKind::Arm64e, kCpuArm64}}, BinaryFormat::MachO};
  const ModuleBinary app_x64{{ModuleArch{ArchKind::X86_64, kCpuX86_64}}, BinaryFormat::MachO};
  const ModuleBinary app_arm{{ModuleArch{ArchKind::Arm64, kCpuArm64}}, BinaryFormat::MachO};
  const ModuleBinary app_fat{{ModuleArch{ArchKind::X86_64, kCpuX86_64}, ModuleArch{ArchKind::Arm64, kCpuArm64}},
                             BinaryFormat::MachO};
  const ModuleBinary linux_exe{{ModuleArch{ArchKind::X86_64, 62}}, BinaryFormat::Elf};
  const auto E = [](int code) { return static_cast<ModuleArchError>(code); };
  const auto host = [](HostKind k, bool rosetta = false, std::optional<ModuleBinary> own = std::nullopt,
                       std::optional<ModuleBinary> child = std::nullopt) {
    return HostFacts{std::move(own), std::move(child), rosetta, k};
  };

  struct Case {
    const char* name;
    HostFacts facts;
    std::string path;
    ModuleArchReport expected;
  };
  const Case cases[] = {
      // 64-bit Linux, with and without its two programs.
      {"linux elf64", host(HostKind::LinuxX86_64), elf64, {{"x86_64"}, false, E(0), false}},
      {"linux elf64 with programs", host(HostKind::LinuxX86_64, false, linux_exe, linux_exe), elf64, {{"x86_64"}, false, E(0), false}},
      {"linux elf32", host(HostKind::LinuxX86_64), elf32, {{"x86"}, true, E(2), false}},
      {"linux elf arm", host(HostKind::LinuxX86_64), elfarm, {{"arm64"}, true, E(3), false}},
      {"linux pe", host(HostKind::LinuxX86_64), pe64, {{"x86_64"}, true, E(3), false}},
      {"linux mach-o", host(HostKind::LinuxX86_64), mfat, {{"x86_64", "arm64"}, true, E(3), false}},
      {"linux folder", host(HostKind::LinuxX86_64), folder, {{}, true, E(3), true}},
      {"linux missing", host(HostKind::LinuxX86_64), (dir_ / "yok.so").string(), {{}, true, E(3), true}},
      // ARM Linux.
      {"arm linux elf arm", host(HostKind::LinuxArm64), elfarm, {{"arm64"}, false, E(0), false}},
      {"arm linux elf64", host(HostKind::LinuxArm64), elf64, {{"x86_64"}, true, E(3), false}},
      // 64-bit Windows.
      {"windows pe64", host(HostKind::Windows), pe64, {{"x86_64"}, false, E(0), false}},
      {"windows pe32", host(HostKind::Windows), pe32, {{"x86"}, true, E(2), false}},
      {"windows pe arm", host(HostKind::Windows), pearm, {{"arm64"}, true, E(3), false}},
      {"windows pe other", host(HostKind::Windows), pe452, {{"cpu-452"}, true, E(3), false}},
      {"windows elf", host(HostKind::Windows), elf64, {{"x86_64"}, true, E(3), false}},
      // Intel Mac.
      {"intel mac x64", host(HostKind::MacIntel), mx64, {{"x86_64"}, false, E(0), false}},
      {"intel mac arm", host(HostKind::MacIntel), marm, {{"arm64"}, true, E(0), false}},
      {"intel mac x86", host(HostKind::MacIntel), mx86, {{"x86"}, true, E(2), false}},
      {"intel mac universal", host(HostKind::MacIntel), mfat, {{"x86_64", "arm64"}, false, E(0), false}},
      // Apple Silicon Mac.
      {"apple x64 rosetta", host(HostKind::MacAppleSilicon, true), mx64, {{"x86_64"}, false, E(1), false}},
      {"apple x64 no rosetta", host(HostKind::MacAppleSilicon, false), mx64, {{"x86_64"}, true, E(1), false}},
      {"apple arm", host(HostKind::MacAppleSilicon), marm, {{"arm64"}, false, E(0), false}},
      {"apple arm64e module", host(HostKind::MacAppleSilicon), marm64e, {{"arm64e"}, true, E(3), false}},
      {"apple arm64e program", host(HostKind::MacAppleSilicon, false, app_arm64e), marm, {{"arm64"}, false, E(0), false}},
      {"apple x64 program, arm module", host(HostKind::MacAppleSilicon, false, app_x64), marm, {{"arm64"}, true, E(4), false}},
      {"apple both x64 rosetta", host(HostKind::MacAppleSilicon, true, app_fat, app_fat), mx64, {{"x86_64"}, false, E(1), false}},
      {"apple child differs", host(HostKind::MacAppleSilicon, true, app_fat, app_arm), mx64, {{"x86_64"}, true, E(5), false}},
      {"apple child missing", host(HostKind::MacAppleSilicon, true, app_fat), mx64, {{"x86_64"}, false, E(1), false}},
      // Any other computer.
      {"other", host(HostKind::Other), elf64, {{"x86_64"}, true, E(3), false}},
      {"other mach-o", host(HostKind::Other), mfat, {{"x86_64", "arm64"}, true, E(3), false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(module_arch_report(c.facts, c.path), c.expected) << c.name;
    EXPECT_EQ(RealHostEnv(c.facts).module_arch(c.path), c.expected) << c.name;
  }
}

TEST(HostNames, Tables) {
  EXPECT_EQ(host_kind_name(HostKind::MacIntel), "Intel Mac");
  EXPECT_EQ(host_kind_name(HostKind::MacAppleSilicon), "Apple Silicon Mac");
  EXPECT_EQ(host_kind_name(HostKind::Windows), "64-bit Windows");
  EXPECT_EQ(host_kind_name(HostKind::LinuxX86_64), "64-bit Linux");
  EXPECT_EQ(host_kind_name(HostKind::LinuxArm64), "ARM Linux");
  EXPECT_EQ(host_kind_name(HostKind::Other), "bu bilgisayar");
  EXPECT_EQ(module_arch_error_name_tr(ModuleArchError::RouteArchMismatch), "zozo bileşeni farklı mimaride");
  EXPECT_EQ(module_arch_error_name_tr(ModuleArchError::Module32BitOnly), "yalnız 32-bit");
  EXPECT_EQ(module_vendor_name(0), "AKİS");
  EXPECT_EQ(module_vendor_name(4), "EGM-SM");
  EXPECT_EQ(module_vendor_name(kManualModuleVendor), "elle seçilen kart yazılımı");
}

TEST(RealEnvironment, DescribesThisComputer) {
  const HostFacts facts = current_host_facts();
  RealClockEnv clock;
  RealHostEnv host(facts);
#if defined(__x86_64__)
  EXPECT_EQ(clock.platform_label(), "linux (x86_64)");
  EXPECT_EQ(host.host_kind(), HostKind::LinuxX86_64);
  ASSERT_TRUE(facts.own_exe);
  EXPECT_EQ(facts.own_exe->archs, (std::vector<ModuleArch>{{ArchKind::X86_64, 62}}));
  EXPECT_EQ(readelf_machine("/proc/self/exe"), "Advanced Micro Devices X86-64");
  EXPECT_EQ(host.module_arch("/proc/self/exe"), (ModuleArchReport{{"x86_64"}, false, ModuleArchError(0), false}));
#elif defined(__aarch64__)
  EXPECT_EQ(clock.platform_label(), "linux (aarch64)");
  EXPECT_EQ(host.host_kind(), HostKind::LinuxArm64);
#endif
  EXPECT_FALSE(host.rosetta_installed());
  EXPECT_FALSE(clock.macos_major_version());
  // The test program has no signing child beside it: the first verdict stands.
  EXPECT_FALSE(facts.sealrunner_exe);
  const auto before = std::chrono::system_clock::now();
  const UtcTime now = clock.now_utc();
  EXPECT_LE(std::chrono::time_point_cast<std::chrono::seconds>(before), now);
}

}  // namespace
}  // namespace dravik_sistem_kontrol::real
