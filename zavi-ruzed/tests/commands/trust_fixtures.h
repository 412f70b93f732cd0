// Test material of the trust-root commands: roots made in memory, files of the trusted-roots folder,
// commands sent through the whole command road, and oracles run as shell commands.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app_dirs/digest.h"
#include "json/strict.h"
#include "kit/cert_factory.h"
#include "kit/command_output.h"
#include "support/scratch_home.h"
#include "support/shell_rig.h"

namespace trust_test {

namespace fs = std::filesystem;
namespace kit = dravik_test;
using Der = std::vector<std::uint8_t>;
using Value = dravik_qes_core::json::Value;

inline const kit::Key& shared_key() {
  static const kit::Key key = kit::make_ec_key("P-256");
  return key;
}

// A self-signed certificate named `cn`, valid for a year from an hour ago: a CA when `ca`.
inline Der make_root(const std::string& cn, bool ca = true) {
  return kit::year_self_signed(cn, ca, shared_key());
}

inline std::string digest(const Der& der) {
  return dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(der));
}

inline void write_der(const fs::path& path, const Der& der) {
  dravik_zozo_derez::testsupport::write_text(path, std::string(der.begin(), der.end()));
}

// Quotes a path for a shell command line.
inline std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// Standard output of a shell command, lines joined with "\n"; fails the test when it does not run cleanly.
inline std::string shell(const std::string& command) {
  auto out = kit::command_output_lines(command);
  EXPECT_TRUE(out && out->status == 0) << command;
  std::string joined;
  if (!out) return joined;
  for (std::size_t i = 0; i < out->lines.size(); ++i) joined += (i ? "\n" : "") + out->lines[i];
  return joined;
}

// The answer {"ok", "value"} of one command sent from `window`.
inline Value call(kit::ShellRig& rig, const std::string& command, const std::string& args = "{}",
                  const std::string& window = "main") {
  auto id = rig.send(window, command, args);
  auto a = rig.host.wait_answer(id, std::chrono::seconds(60));
  EXPECT_TRUE(a) << command;
  return a ? *a : Value();
}

}  // namespace trust_test
