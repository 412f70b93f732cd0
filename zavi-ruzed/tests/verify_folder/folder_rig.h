// A folder of files for the folder verification and a stand-in verification child in Python: it answers
// the result stored under the SHA-256 of the document it was sent (with "@ORIGINAL@" replaced by the
// detached original it got, or "none"), dies by SIGKILL on a document that starts with "crash" (or "raise"
// ends without answering), waits on one that starts with "hold", and answers one that starts with "meet"
// only while a second "meet" child runs beside it. Every child leaves its pid and the digest of its document behind.
#pragma once

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>

#include "child/child_program_locator.h"
#include "commands/verify/folder_run.h"
#include "verify/report.h"
#include "verify_child/wire_verified.h"

namespace dravik_test::folder {

namespace fs = std::filesystem;
namespace v = dravik_qes_core::verify;

constexpr const char* kStub = R"(import hashlib, json, os, struct, sys, time
inp = sys.stdin.buffer
def read_frame():
    h = inp.read(5)
    if len(h) < 5:
        sys.exit(3)
    n = struct.unpack('<I', h[1:])[0]
    return h[0], inp.read(n)
open(os.path.join(DIR, 'pids', str(os.getpid())), 'w').close()
k, req = read_frame()
k, doc = read_frame()
orig = None
if json.loads(req)['has_original']:
    k, orig = read_frame()
digest = hashlib.sha256(doc).hexdigest()
open(os.path.join(DIR, 'seen', digest), 'w').close()
if doc.startswith(b'crash') or CRASH_ALL:
    os.kill(os.getpid(), 9)
if doc.startswith(b'raise'):
    raise RuntimeError('stand-in child fails')
if doc.startswith(b'meet'):
    # Answers only once another child holding a "meet" document is alive at the same time.
    os.makedirs(os.path.join(DIR, 'meet'), exist_ok=True)
    open(os.path.join(DIR, 'meet', str(os.getpid())), 'w').close()
    while len(os.listdir(os.path.join(DIR, 'meet'))) < 2:
        time.sleep(0.02)
if doc.startswith(b'hold'):
    open(os.path.join(DIR, 'held'), 'w').close()
    time.sleep(600)
name = os.path.join(DIR, 'answers', digest)
if not os.path.exists(name):
    name = os.path.join(DIR, 'answers', 'default')
payload = open(name, 'rb').read().replace(b'@ORIGINAL@', b'none' if orig is None else orig)
sys.stdout.buffer.write(bytes([11]) + struct.pack('<I', len(payload)) + payload)
sys.stdout.buffer.flush()
)";

inline std::string sha256_hex(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  std::ostringstream out;
  for (unsigned char c : d) out << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(c);
  return out.str();
}

// A child result: no signature and the note (a "YOK" row), or one signature of the verdict.
inline std::string answer_json(std::optional<v::VerdictTr> verdict, const std::string& note, bool online_eligible = false) {
  std::vector<v::SignatureReport> signatures;
  if (verdict) {
    v::SignatureReport s;
    s.verdict = *verdict;
    s.note = note;
    s.tsa_online_eligible = online_eligible;
    s.online_eligible = online_eligible;
    signatures.push_back(s);
  }
  dravik_zozo_derez::verify_child::WireVerified result;
  const auto count = signatures.size();
  result.report = v::outcome_new(std::move(signatures), verdict ? std::nullopt : std::optional<std::string>(note), count);
  result.state = v::signature_summaries(result.report);
  return dravik_zozo_derez::verify_child::serialize_wire_verified(result);
}

class FolderRig {
 public:
  FolderRig() {
    std::string tmpl = (fs::temp_directory_path() / "folder-run-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    root_ = tmpl;
    for (const char* sub : {"pids", "seen", "answers", "docs"}) fs::create_directories(root_ / sub);
    answer_default(answer_json(std::nullopt, "sonuc: @ORIGINAL@"));
  }
  ~FolderRig() {
    // Every child has been ended and reaped by its run.
    for (const auto& e : fs::directory_iterator(root_ / "pids")) {
      EXPECT_FALSE(fs::exists("/proc/" + e.path().filename().string())) << "child " << e.path().filename();
    }
    fs::remove_all(root_);
  }

  fs::path folder() const { return root_ / "docs"; }
  fs::path put(const std::string& name, const std::string& bytes) const {
    const fs::path p = folder() / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  void answer(const std::string& document, const std::string& json) const {
    std::ofstream(root_ / "answers" / sha256_hex(document), std::ios::binary) << json;
  }
  void answer_default(const std::string& json) const { std::ofstream(root_ / "answers" / "default") << json; }
  bool seen(const std::string& document) const { return fs::exists(root_ / "seen" / sha256_hex(document)); }
  bool held() const { return fs::exists(root_ / "held"); }

  // The stand-in child; with `crash_all` every child dies before it answers.
  dravik_zozo_derez::commands::verify::FolderRunOptions options(unsigned width, bool crash_all = false) const {
    const fs::path script = root_ / (crash_all ? "crash.py" : "stub.py");
    if (!fs::exists(script)) {
      std::ofstream out(script);
      out << "#!/usr/bin/python3\nDIR = '" << root_.string() << "'\nCRASH_ALL = " << (crash_all ? "True" : "False")
          << "\n" << kStub;
      out.close();
      fs::permissions(script, fs::perms::owner_all);
    }
    dravik_zozo_derez::commands::verify::FolderRunOptions o;
    o.program = dravik_qes_core::child::fixed_program(script.string());
    o.width = width;
    return o;
  }

 private:
  fs::path root_;
};

}  // namespace dravik_test::folder
