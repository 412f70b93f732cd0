// The fault module's own behaviours that the child-process tests of other
// modules rely on, checked from outside with pkcs11-tool as the host program.
#include <gtest/gtest.h>

#include "support/softhsm_fixture.h"
#include "support/temp_dir.h"

namespace {

using dravik_test::run_tool;

dravik_test::ToolResult list_slots(const dravik_test::FaultModule& m, std::chrono::milliseconds timeout) {
  return run_tool({"pkcs11-tool", "--module", m.path.string(), "-L"}, {{"FAULT_P11_CONFIG", m.config.string()}},
                  timeout);
}

TEST(FaultModule, ReportsPinFlagsToOtherHosts) {
  dravik_test::TempDir dir;
  auto m = dravik_test::make_fault_module(dir.path(), "slot 1 label=Kilitli serial=K1 flags=0x40408\n");
  auto r = list_slots(m, std::chrono::seconds(20));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Kilitli"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("user PIN locked"), std::string::npos) << r.out;
}

TEST(FaultModule, PrintsOnStandardOutput) {
  dravik_test::TempDir dir;
  auto m = dravik_test::make_fault_module(dir.path(), "print_stdout=modul-konusuyor\nslot 1\n");
  auto r = list_slots(m, std::chrono::seconds(20));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("modul-konusuyor"), std::string::npos);
}

TEST(FaultModule, CrashesAtUnload) {
  dravik_test::TempDir dir;
  auto m = dravik_test::make_fault_module(dir.path(), "crash_at_unload\nprint_stdout=calisti\nslot 1\n");
  auto r = list_slots(m, std::chrono::seconds(20));
  EXPECT_NE(r.out.find("calisti"), std::string::npos);  // the module was used
  EXPECT_EQ(r.exit_code, -1);                            // then the process died by a signal
}

TEST(FaultModule, HangsInTheSlotList) {
  dravik_test::TempDir dir;
  auto m = dravik_test::make_fault_module(dir.path(), "hang=slot_list\nslot 1\n");
  auto r = list_slots(m, std::chrono::milliseconds(1500));
  EXPECT_TRUE(r.timed_out);
}

}  // namespace
