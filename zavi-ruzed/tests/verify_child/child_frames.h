// Test helper: the real desktop program in its verification child mode, fed its frames from a file without the
// desktop side's deadline (a loaded machine may start a sanitizer build slowly, and what is tested is the child's
// answer): the frames of one request and the child's one answer frame.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "support/run_process.h"
#include "verify_child/messages.h"
#include "verify_child/wire_verified.h"

namespace verify_child_test {

inline std::string frame(std::uint8_t kind, const std::string& payload) {
  std::string h(5, '\0');
  h[0] = static_cast<char>(kind);
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) h[1 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return h + payload;
}

// Runs the child on `frames` (written into `dir`) with the environment's HOME as its data folder's home; gives
// its one answer frame, and fails the test when anything follows it.
inline std::optional<std::pair<std::uint8_t, std::string>> drive_child(const std::filesystem::path& dir,
                                                                     const std::string& frames) {
  namespace ts = dravik_zozo_derez::testsupport;
  const std::filesystem::path in = dir / "frames.bin";
  std::ofstream(in, std::ios::binary) << frames;
  auto r = ts::run_process({"/bin/sh", "-c", "exec \"$0\" < \"$1\"", ts::desktop_binary(), in.string()},
                           ts::environment_with({{"DRAVIK_VERIFY_CHILD", "1"}}), std::chrono::minutes(5));
  EXPECT_EQ(r.exit_code, std::optional<int>(0));
  if (r.out.size() < 5) return std::nullopt;
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(r.out[1 + i])) << (8 * i);
  EXPECT_EQ(r.out.size(), 5u + n) << "one frame and nothing after it";
  return std::make_pair(static_cast<std::uint8_t>(r.out[0]), r.out.substr(5));
}

// One offline verification of `document` (with the signed content `original` for a detached signature).
inline dravik_zozo_derez::verify_child::WireVerified verify_in_child(const std::filesystem::path& dir,
                                                                     const std::string& document,
                                                                     const std::optional<std::string>& original) {
  namespace vc = dravik_zozo_derez::verify_child;
  vc::Request request;
  request.has_original = original.has_value();
  auto answer = drive_child(dir, frame(1, vc::serialize_request(request)) + frame(2, document) +
                                     (original ? frame(3, *original) : std::string()));
  if (!answer) return {};
  // An offline run asks for nothing: its only frame is the result.
  EXPECT_EQ(answer->first, 11);
  auto result = vc::read_wire_verified(answer->first, answer->second);
  EXPECT_TRUE(result);
  return result ? std::move(*result) : vc::WireVerified{};
}

}  // namespace verify_child_test
