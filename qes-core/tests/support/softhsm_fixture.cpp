/*
 * Runs command-line tools as child processes with a time limit, and uses them to build SoftHSM2
 * token stores, test keys and certificates. run_tool does the process work, and run_tool_checked
 * turns a failure into an exception, which the certificate and token helpers rely on. The fixture
 * points SOFTHSM2_CONF at a configuration in its own temporary directory; a token has to be
 * initialised there before a certificate can be added to it. The fault functions make private
 * copies of a PKCS#11 module and query a copy's exported functions, which works only while that
 * copy is loaded in this process.
 */
#include "kit/wait_until.h"
#include "support/softhsm_fixture.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace dravik_test {
namespace fs = std::filesystem;

namespace {

// One counter for the whole process, so fault modules made in the same directory, even from
// several threads, get different file names.
std::atomic<int> g_copy_counter{0};

// Reads until end of file or an error other than EINTR. On a blocking pipe it therefore returns
// only when the write ends are closed.
void drain(int fd, std::string& into) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

std::string joined(const std::vector<std::string>& argv) {
  std::string s;
  for (const auto& a : argv) s += (s.empty() ? "" : " ") + a;
  return s;
}

}  // namespace

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path.string());
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Reads both output pipes in one poll loop, so a tool that fills one of them cannot stall while
// the other is being read. If a pipe or the fork fails, the result comes back as it was
// constructed.
ToolResult run_tool(const std::vector<std::string>& argv,
                    const std::vector<std::pair<std::string, std::string>>& extra_env,
                    std::chrono::milliseconds timeout) {
  ToolResult r;
  int out[2], err[2];
  // Close-on-exec keeps these ends out of children started by other threads, where a stray write
  // end would hold back end of file. The dup2 copies on 1 and 2 do not inherit the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) return r;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return r;
  }
  // The environment and argument arrays are built before the fork, because a child forked from a
  // threaded process should not allocate memory before exec.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    bool replaced = false;
    // Comparing with the "=" included keeps an override of PATH from dropping PATHEXT. Replaced
    // entries are left out and appended below, so each override takes effect.
    for (const auto& [k, v] : extra_env) replaced |= entry.rfind(k + "=", 0) == 0;
    if (!replaced) env_strings.push_back(entry);
  }
  for (const auto& [k, v] : extra_env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Pointers are taken only once env_strings is complete, since growing the vector could move the
  // strings.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const pid_t pid = dravik_test::fork_when_settled();
  // The child leads its own process group, so a timeout can also kill processes it started. Exit
  // code 127 reports that exec failed, as a shell does.
  if (pid == 0) {
    ::setpgid(0, 0);
    const int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) {
    ::close(out[0]);
    ::close(err[0]);
    return r;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // The group is killed first, then the pid itself, in case the child has not reached setpgid
      // yet and the group does not exist.
      r.timed_out = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd fds[2] = {{out[0], static_cast<short>(out_open ? POLLIN : 0), 0},
                     {err[0], static_cast<short>(err_open ? POLLIN : 0), 0}};
    // Waits at most 200 ms at a time, then looks at the deadline again.
    const int n = ::poll(fds, 2, static_cast<int>(std::min<long>(left.count(), 200)));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up sets revents too, so the read below then returns 0 and marks that stream as
      // ended.
      if (fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
      else if (got == 0 || errno != EINTR) (i == 0 ? out_open : err_open) = false;
    }
  }
  // Skipped after a timeout: a process that left the group may still hold a write end, and
  // draining would wait for it.
  if (!r.timed_out) {
    drain(out[0], r.out);
    drain(err[0], r.err);
  }
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  // Runs after a kill as well, so that no zombie is left behind.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by signal becomes -1, which run_tool_checked treats as a failure like any other nonzero
  // code.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string run_tool_checked(const std::vector<std::string>& argv,
                             const std::vector<std::pair<std::string, std::string>>& extra_env) {
  ToolResult r = run_tool(argv, extra_env);
  if (r.timed_out || r.exit_code != 0) {
    throw std::runtime_error("tool failed (" + std::to_string(r.exit_code) + "): " + joined(argv) + "\n" + r.out +
                             r.err);
  }
  // On success only stdout is returned; stderr appears only in the exception text.
  return r.out;
}

namespace {

std::vector<std::string> keygen_args(TestKeyKind kind, const fs::path& key) {
  std::vector<std::string> a = {"openssl", "genpkey"};
  switch (kind) {
    case TestKeyKind::Rsa2048:
      a.insert(a.end(), {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"});
      break;
    case TestKeyKind::P256: a.insert(a.end(), {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"}); break;
    case TestKeyKind::P384: a.insert(a.end(), {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"}); break;
    case TestKeyKind::P521: a.insert(a.end(), {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-521"}); break;
  }
  // No cipher is given, so genpkey writes an unencrypted PKCS#8 PEM, the form that softhsm2-util
  // --import reads without a passphrase.
  a.insert(a.end(), {"-out", key.string()});
  return a;
}

}  // namespace

// Makes a self-signed certificate and leaves the key and DER files in `dir`. The names derive from
// `name`, so reusing one in the same directory overwrites the earlier pair.
TestCertificate make_certificate(const fs::path& dir, TestKeyKind kind, const std::string& subject,
                                 const std::string& name) {
  TestCertificate c;
  c.key_path = dir / (name + ".key.pem");
  c.der_path = dir / (name + ".der");
  run_tool_checked(keygen_args(kind, c.key_path));
  run_tool_checked({"openssl", "req", "-new", "-x509", "-utf8", "-key", c.key_path.string(), "-subj", subject,
                    "-days", "730", "-sha256", "-outform", "DER", "-out", c.der_path.string()});
  c.der = read_bytes(c.der_path);
  return c;
}

SoftHsmFixture::SoftHsmFixture() : dir_(std::make_unique<TempDir>()) {
  fs::create_directories(dir() / "tokens");
  conf_ = dir() / "softhsm2.conf";
  write_file(conf_, "directories.tokendir = " + (dir() / "tokens").string() +
                        "\nobjectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n");
  // Set last, when the token directory and the configuration exist; tools started from here on
  // inherit the variable.
  env_ = std::make_unique<ScopedEnv>("SOFTHSM2_CONF", conf_.string());
}

SoftHsmFixture::~SoftHsmFixture() = default;

// --free picks an uninitialised slot, so each call adds a token. Later calls find it by label, so
// labels should be unique within a fixture.
void SoftHsmFixture::init_token(const std::string& label) {
  run_tool_checked({"softhsm2-util", "--init-token", "--free", "--label", label, "--pin", user_pin(), "--so-pin",
                    "12345678"});
}

void SoftHsmFixture::write_certificate(const std::string& token_label, const fs::path& der,
                                       const std::string& id_hex, const std::string& object_label) {
  std::vector<std::string> a = {"pkcs11-tool",   "--module", kSoftHsmModule, "--token-label", token_label,
                                "--login",       "--pin",    user_pin(),     "--write-object", der.string(),
                                "--type",        "cert",     "--label",      object_label};
  // Without an id the option is left out altogether instead of being passed empty.
  if (!id_hex.empty()) a.insert(a.end(), {"--id", id_hex});
  run_tool_checked(a);
}

TestCertificate SoftHsmFixture::add_certificate(const std::string& token_label, TestKeyKind kind,
                                                const std::string& id_hex, const std::string& subject,
                                                bool import_key) {
  const std::string name = "key" + std::to_string(++keys_);
  TestCertificate c = make_certificate(dir(), kind, subject, name);
  c.id_hex = id_hex;
  // Key and certificate get the same id and label, which is how PKCS#11 callers pair them. With
  // import_key false the token holds the certificate alone, and the key stays on disk.
  if (import_key) {
    run_tool_checked({"softhsm2-util", "--import", c.key_path.string(), "--token", token_label, "--label", name,
                      "--id", id_hex, "--pin", user_pin()});
  }
  write_certificate(token_label, c.der_path, id_hex, name);
  return c;
}

fs::path SoftHsmFixture::module_copy() {
  fs::create_directories(dir() / "lib");
  const fs::path target = dir() / "lib" / ("libsofthsm2-" + std::to_string(++copies_) + ".so");
  // Canonical resolves symlinks to the real library. The loader treats each copied file as a
  // separate library with its own global state.
  fs::copy_file(fs::canonical(kSoftHsmModule), target);
  return target;
}

fs::path fault_module_built() { return fs::path(DRAVIK_BINARY_DIR) / "test-modules" / "libdravik_fault_pkcs11.so"; }

// Each call points FAULT_P11_CONFIG at its own new configuration, so after several calls the
// variable names the last one.
FaultModule make_fault_module(const fs::path& dir, const std::string& config_text) {
  FaultModule m;
  const int n = ++g_copy_counter;
  m.config = dir / ("fault-" + std::to_string(n) + ".conf");
  write_file(m.config, config_text);
  m.path = dir / ("libfault-" + std::to_string(n) + ".so");
  fs::copy_file(fault_module_built(), m.path);
  ::setenv("FAULT_P11_CONFIG", m.config.string().c_str(), 1);
  return m;
}

namespace {

void* fault_symbol(const fs::path& module, const char* name) {
  // Resolves to the copy that is already loaded (same file), without loading a new one.
  void* h = ::dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) throw std::runtime_error("fault module not loaded: " + module.string());
  // RTLD_NOLOAD still took a reference, which is given back below; the symbol stays valid only as
  // long as someone else keeps the module loaded.
  void* sym = ::dlsym(h, name);
  ::dlclose(h);
  if (sym == nullptr) throw std::runtime_error(std::string("fault module lacks ") + name);
  return sym;
}

}  // namespace

unsigned long fault_calls(const fs::path& module, const char* function) {
  // dlsym gives an untyped address, so the compiler cannot check this cast. Here and in the three
  // functions below it must match the module's exported signature.
  auto fn = reinterpret_cast<unsigned long (*)(const char*)>(fault_symbol(module, "fault_p11_calls"));
  return fn(function);
}

std::string fault_init_log(const fs::path& module) {
  auto fn = reinterpret_cast<const char* (*)()>(fault_symbol(module, "fault_p11_init_log"));
  // The text is copied into a std::string, so it outlives the module.
  return fn();
}

unsigned long fault_open_sessions(const fs::path& module) {
  auto fn = reinterpret_cast<unsigned long (*)()>(fault_symbol(module, "fault_p11_open_sessions"));
  return fn();
}

// Ask before the module is unloaded; afterwards fault_symbol throws instead of reporting zero.
unsigned long fault_active_searches(const fs::path& module) {
  auto fn = reinterpret_cast<unsigned long (*)()>(fault_symbol(module, "fault_p11_active_searches"));
  return fn();
}

}  // namespace dravik_test
