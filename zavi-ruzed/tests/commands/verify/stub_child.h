// A verification child written in Python for the verify command tests: it keeps the request and the inputs
// it was sent, then answers a prepared result frame, or waits until the parent ends it.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "child/child_program_locator.h"
#include "commands/verify/verify_child_program.h"
#include "verify_child/wire_verified.h"

namespace verify_command_test {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spill(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

class StubChild {
 public:
  StubChild() {
    std::string tmpl = (fs::temp_directory_path() / "verify-stub-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir_ = tmpl;
    const fs::path script = dir_ / "child.py";
    spill(script, std::string(R"(#!/usr/bin/python3
import os, struct, sys, time
DIR = ')") + dir_.string() + R"('
inp = sys.stdin.buffer
out = sys.stdout.buffer
def read_frame():
    h = inp.read(5)
    if len(h) < 5:
        sys.exit(3)
    n = struct.unpack('<I', h[1:])[0]
    return h[0], inp.read(n)
def put(name, data):
    with open(os.path.join(DIR, name + '.tmp'), 'wb') as f:
        f.write(data)
    os.rename(os.path.join(DIR, name + '.tmp'), os.path.join(DIR, name))
k, req = read_frame()
k, doc = read_frame()
orig = None
if b'"has_original":true' in req:
    k, orig = read_frame()
put('document', doc)
if orig is not None:
    put('original', orig)
put('request', req)
if os.path.exists(os.path.join(DIR, 'crash')):
    os.kill(os.getpid(), 9)
if os.path.exists(os.path.join(DIR, 'hang')):
    while True:
        time.sleep(1)
body = open(os.path.join(DIR, 'result'), 'rb').read()
out.write(bytes([11]) + struct.pack('<I', len(body)) + body)
out.flush()
)");
    fs::permissions(script, fs::perms::owner_all);
    dravik_zozo_derez::commands::verify::set_verify_child_program(dravik_qes_core::child::fixed_program(script.string()));
  }
  ~StubChild() {
    dravik_zozo_derez::commands::verify::set_verify_child_program({});
    fs::remove_all(dir_);
  }
  StubChild(const StubChild&) = delete;
  StubChild& operator=(const StubChild&) = delete;

  // The result every later run answers.
  void answer(const dravik_zozo_derez::verify_child::WireVerified& result) {
    spill(dir_ / "result", dravik_zozo_derez::verify_child::serialize_wire_verified(result));
  }
  // Later runs never answer: they wait until the parent ends them.
  void hang() { spill(dir_ / "hang", ""); }
  // Later runs die without a result once they have their inputs.
  void crash() { spill(dir_ / "crash", ""); }

  // What the last run was sent; the request is the last thing the stub keeps, so once it is there the
  // inputs are too.
  bool started() const { return fs::exists(dir_ / "request"); }
  std::string request() const { return slurp(dir_ / "request"); }
  std::string document() const { return slurp(dir_ / "document"); }
  std::optional<std::string> original() const {
    if (!fs::exists(dir_ / "original")) return std::nullopt;
    return slurp(dir_ / "original");
  }
  void forget() {
    fs::remove(dir_ / "request");
    fs::remove(dir_ / "document");
    fs::remove(dir_ / "original");
  }
  // Waits for a run to have started (bounded generously; the stub's start is the only wait).
  bool wait_started() const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!started()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  fs::path dir_;
};

}  // namespace verify_command_test
