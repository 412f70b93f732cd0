// Opens the window shell module and asks it for the shell. The module stays loaded for the life of the
// process: the window toolkit cannot be unloaded.
#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/shell/web_shell.h"

namespace dravik_platform {
namespace {

namespace fs = std::filesystem;

// Beside the running executable (the program's own layout), else the build folder the module was built in
// (the test tools that open windows live in other folders of it).
std::vector<fs::path> module_candidates() {
  std::vector<fs::path> out;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) out.push_back(exe.parent_path() / kWebShellModuleName);
#ifdef DRAVIK_WEB_SHELL_BUILD_DIR
  out.push_back(fs::path(DRAVIK_WEB_SHELL_BUILD_DIR) / kWebShellModuleName);
#endif
  return out;
}

std::expected<WebShellFactory, std::string> load_factory() {
  static std::mutex mutex;
  static WebShellFactory factory = nullptr;
  std::lock_guard lock(mutex);
  if (factory) return factory;
  std::string tried;
  for (const auto& path : module_candidates()) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
      tried += (tried.empty() ? "" : ", ") + path.string();
      continue;
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      return std::unexpected("shell: cannot open the window module " + path.string() + ": " +
                             (why ? why : "unknown error"));
    }
    void* symbol = ::dlsym(handle, kWebShellFactoryName);
    if (!symbol) {
      return std::unexpected("shell: the window module " + path.string() + " has no " + kWebShellFactoryName);
    }
    factory = reinterpret_cast<WebShellFactory>(symbol);
    return factory;
  }
  return std::unexpected("shell: no window module found (looked for " + tried + ")");
}

}  // namespace

std::expected<std::unique_ptr<WebShell>, std::string> WebShell::create(ShellConfig config, int* argc,
                                                                       char*** argv) {
  auto factory = load_factory();
  if (!factory) return std::unexpected(factory.error());
  std::unique_ptr<WebShell> shell;
  std::string error;
  if (!(*factory)(&config, argc, argv, &shell, &error) || !shell) {
    return std::unexpected(error.empty() ? std::string("shell: the window module made no shell") : error);
  }
  return shell;
}

}  // namespace dravik_platform
