/*
 * Runs the module loader against real files: copies of a configurable fault module, a text file,
 * an ordinary library and SoftHSM. A test writes a config, loads the resulting copy through an
 * opened file, then asks that copy which C_Initialize attempts and other calls it saw, so the
 * order of attempts is checked along with the result. The ladder is the series of C_Initialize
 * calls with flags 0, 2, 1 and 3; a call with a NULL argument comes after it, or before it for one
 * vendor.
 */
#include "pkcs11/loader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <dlfcn.h>

#include "pkcs11/module_file.h"
#include "support/softhsm_fixture.h"
#include "support/temp_dir.h"

namespace dravik_qes_core::pkcs11 {
namespace {

namespace fs = std::filesystem;
using pkcs11::Pkcs11Error;
using pkcs11::TokenWorkerError;

// Each scenario loads its own copy of the fault module.
class LoaderTest : public testing::Test {
 protected:
  // Builds one copy from a config text. A given name matters because the loader chooses its order
  // of attempts by file name, so the rename has to come before any load, and m.path is updated so
  // that later log queries reach the renamed file.
  dravik_test::FaultModule module(const std::string& config, const std::string& name = "") {
    auto m = dravik_test::make_fault_module(dir_.path(), config + "\nslot 1\n");
    if (!name.empty()) {
      const fs::path renamed = dir_.path() / name;
      fs::rename(m.path, renamed);
      m.path = renamed;
    }
    // Held open here as well, so that a copy whose load fails (and is
    // released by the loader) can still be asked what it saw.
    held_.push_back(::dlopen(m.path.c_str(), RTLD_NOW | RTLD_LOCAL));
    return m;
  }

  void TearDown() override {
    for (void* h : held_) {
      // A dlopen that failed left a null entry in the list, and dlclose must not be given one.
      if (h != nullptr) ::dlclose(h);
    }
  }

  // Opens the file first and loads from that handle, passing on the vendor hint. If the open
  // fails, the test is marked as failed and NoTokenPresent serves as a filler error, one that
  // source_of would also reject, so callers still get a well-formed result.
  std::expected<LoadedModule, TokenWorkerError> load(const fs::path& path, std::optional<ProbeVendor> vendor = {}) {
    auto file = open_module_file(path.string());
    EXPECT_TRUE(file.has_value()) << path;
    if (!file) return std::unexpected(TokenWorkerError::NoTokenPresent{});
    return pkcs11_load_module(*file, vendor);
  }

  // Takes the PKCS#11 error out of a ModuleLoadFailed. Any other kind of error fails the
  // expectation and yields a default value, so the test goes on without following a null pointer.
  static Pkcs11Error source_of(const TokenWorkerError& e) {
    auto* failed = e.get_if<TokenWorkerError::ModuleLoadFailed>();
    EXPECT_NE(failed, nullptr) << pkcs11::token_worker_error_debug(e);
    return failed ? failed->source : Pkcs11Error{};
  }

  dravik_test::TempDir dir_;
  std::vector<void*> held_;
};

TEST_F(LoaderTest, FirstLadderStepAccepted) {
  auto m = module("init=any");
  auto loaded = load(m.path);
  ASSERT_TRUE(loaded.has_value()) << pkcs11::token_worker_error_text(loaded.error());
  EXPECT_EQ(loaded->path, m.path.string());
  EXPECT_EQ(loaded->vendor, std::nullopt);
  // The library is loaded through its open descriptor and not by name, so the image is that of the
  // file opened, even if another file takes over the path meanwhile. The path field still reports
  // the original name.
  EXPECT_TRUE(loaded->module->load_path().starts_with("/proc/self/fd/"));
  // A single entry shows that the ladder stops at the first accepted call.
  EXPECT_EQ(dravik_test::fault_init_log(m.path), "flags=0;");
}

struct InitCase {
  std::string name;
  std::string init;
  std::string file_name;  // empty: an ordinary name
  // A hint from the caller; ProbeVendor::Akis moves the NULL attempt to the front, just as a
  // matching file name does.
  std::optional<ProbeVendor> vendor;
  bool loads;
  // The attempts in order, each closed by a semicolon: flags=N for a call with arguments, null for
  // a call with a NULL argument.
  std::string init_log;
};

class LoaderLadder : public LoaderTest, public testing::WithParamInterface<InitCase> {};

TEST_P(LoaderLadder, OrderOfInitialisation) {
  const InitCase& c = GetParam();
  auto m = module("init=" + c.init, c.file_name);
  auto loaded = load(m.path, c.vendor);
  EXPECT_EQ(loaded.has_value(), c.loads);
  EXPECT_EQ(dravik_test::fault_init_log(m.path), c.init_log);
  if (!c.loads) {
    // The error is that of the last ladder step (both flags), also after a NULL-first attempt.
    EXPECT_EQ(source_of(loaded.error()), Pkcs11Error::call_failed(CKR_ARGUMENTS_BAD, "C_Initialize"));
  }
}

// With flags:2 the module refuses flags=0 and takes flags=2, so the log ends after two entries;
// with null_only all four steps are used up before null, unless the name or the hint puts null
// first. The case names become test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderLadder,
    testing::Values(
        InitCase{"null_only_legacy_path", "null_only", "", std::nullopt, true, "flags=0;flags=2;flags=1;flags=3;null;"},
        InitCase{"null_only_akis_by_name", "null_only", "AKISP11.DLL", std::nullopt, true, "null;"},
        InitCase{"null_only_akis_by_hint", "null_only", "", ProbeVendor::Akis, true, "null;"},
        InitCase{"akis_name_with_extension_is_not_akis", "null_only", "akisp11.dll.bak", std::nullopt, true,
                 "flags=0;flags=2;flags=1;flags=3;null;"},
        InitCase{"akis_falls_back_to_ladder", "flags:3", "libakisp11.so", std::nullopt, true,
                 "null;flags=0;flags=2;flags=1;flags=3;"},
        InitCase{"second_step", "flags:2", "", ProbeVendor::Etugra, true, "flags=0;flags=2;"},
        InitCase{"everything_refused", "reject_all", "", std::nullopt, false,
                 "flags=0;flags=2;flags=1;flags=3;null;"},
        InitCase{"everything_refused_akis", "reject_all", "", ProbeVendor::Akis, false,
                 "null;flags=0;flags=2;flags=1;flags=3;"}),
    [](const testing::TestParamInfo<InitCase>& info) { return info.param.name; });

TEST_F(LoaderTest, AlreadyInitialisedCountsOnlyForNull) {
  auto m = module("init=null_only");
  auto first = load(m.path);
  ASSERT_TRUE(first.has_value());
  // A second load of the same file: every ladder step is answered "already
  // initialised" (a rejection there), the NULL form accepts it.
  auto second = load(m.path);
  ASSERT_TRUE(second.has_value()) << pkcs11::token_worker_error_text(second.error());
  // Both loads reach the same image, since the dynamic linker hands back an object it already
  // holds for the same file. The log therefore grows instead of starting anew, and both results
  // point to one function table.
  EXPECT_EQ(dravik_test::fault_init_log(m.path),
            "flags=0;flags=2;flags=1;flags=3;null;flags=0;flags=2;flags=1;flags=3;null;");
  EXPECT_EQ(first->module->functions(), second->module->functions());
}

TEST_F(LoaderTest, NoInitializeInTheList) {
  auto m = module("no_initialize");
  auto loaded = load(m.path);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(source_of(loaded.error()).kind, Pkcs11Error::Kind::NullFunctionPointer);
  // raw_null_initialize takes a path and reports failures as plain text, so the same fault is
  // checked in both forms.
  EXPECT_EQ(raw_null_initialize(m.path.string()).error(), "C_Initialize pointer is NULL in function list");
}

TEST_F(LoaderTest, FailingGetInterfaceDoesNotFallBack) {
  auto m = module("get_interface=fail");
  auto loaded = load(m.path);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(source_of(loaded.error()), Pkcs11Error::call_failed(CKR_FUNCTION_FAILED, "C_GetInterface"));
  // Zero calls prove that an exported C_GetInterface has the last word: its failure ends the load,
  // and the older entry point is not tried.
  EXPECT_EQ(dravik_test::fault_calls(m.path, "C_GetFunctionList"), 0u);
}

TEST_F(LoaderTest, VersionThreeListIsUsed) {
  auto m = module("get_interface=v3");
  auto loaded = load(m.path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(dravik_test::fault_init_log(m.path), "v3:flags=0;");
  EXPECT_EQ(dravik_test::fault_calls(m.path, "C_GetFunctionList"), 0u);
  EXPECT_EQ(loaded->module->functions()->version.major, 3);
}

// A null list is an InvalidValue, while an error code is kept together with the name of the call.
// CKR_GENERAL_ERROR is 5, which the raw form prints as eight hex digits.
TEST_F(LoaderTest, FunctionListFailures) {
  auto null_list = module("get_function_list=null_list");
  auto a = load(null_list.path);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(source_of(a.error()).kind, Pkcs11Error::Kind::InvalidValue);
  EXPECT_EQ(raw_null_initialize(null_list.path.string()).error(), "C_GetFunctionList returned NULL ptr");

  auto failing = module("get_function_list=fail");
  auto b = load(failing.path);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(source_of(b.error()), Pkcs11Error::call_failed(CKR_GENERAL_ERROR, "C_GetFunctionList"));
  EXPECT_EQ(raw_null_initialize(failing.path.string()).error(), "C_GetFunctionList rv=0x00000005");
}

TEST_F(LoaderTest, NotAModule) {
  dravik_test::write_file(dir_ / "text.so", "not a library\n");
  auto loaded = load(dir_ / "text.so");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(source_of(loaded.error()).kind, Pkcs11Error::Kind::LibraryLoad);
  // Only the start of the text is compared, because the rest is the dynamic linker's own wording.
  EXPECT_TRUE(pkcs11::token_worker_error_text(loaded.error()).starts_with("module load failed: " + (dir_ / "text.so").string() + ": "));
  EXPECT_TRUE(raw_null_initialize((dir_ / "text.so").string()).error().starts_with("dlopen: "));

  // A real library that is no PKCS#11 module.
  auto libz = load("/usr/lib/x86_64-linux-gnu/libz.so.1");
  if (fs::exists("/usr/lib/x86_64-linux-gnu/libz.so.1")) {
    ASSERT_FALSE(libz.has_value());
    // The library exports neither entry point, yet the error names C_GetFunctionList: a
    // C_GetInterface that is absent, unlike one that fails, leads on to the older lookup.
    EXPECT_EQ(source_of(libz.error()), Pkcs11Error::missing_symbol("C_GetFunctionList"));
    EXPECT_TRUE(raw_null_initialize("/usr/lib/x86_64-linux-gnu/libz.so.1").error().starts_with("dlsym C_GetFunctionList: "));
  }
}

TEST_F(LoaderTest, SoftHsmLoads) {
  // Declared before the loaded module, so it is destroyed after it and is still there while the
  // module is released.
  dravik_test::SoftHsmFixture hsm;
  hsm.init_token("Loader");
  const fs::path copy = hsm.module_copy();
  auto loaded = load(copy);
  ASSERT_TRUE(loaded.has_value()) << pkcs11::token_worker_error_text(loaded.error());
  CK_INFO info{};
  ASSERT_EQ(loaded->module->functions()->C_GetInfo(&info), CKR_OK);
  // PKCS#11 pads manufacturerID with blanks and does not end it with a zero byte, so the length
  // has to be given.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.manufacturerID), 7), "SoftHSM");
}

}  // namespace
}  // namespace dravik_qes_core::pkcs11
