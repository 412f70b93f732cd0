// The wire form of protocol 2 of the signing child: its command line, its marker line and the expected-token variable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sign_proto/key_kind.h"

namespace dravik_qes_core::sign_proto {

inline constexpr std::string_view kProto2Flag = "--proto=2";
inline constexpr std::string_view kProto3Flag = "--proto=3";
// The first line the child writes on standard output once it has seen kProto2Flag.
inline constexpr std::string_view kProto2Marker = "<<DRAVIK_SIGN_PROTO_2>>";
// In place of the digest: check the PIN only.
inline constexpr std::string_view kVerifyOnlyWord = "VERIFY_ONLY";
// The expected token: hex(serial) ":" hex(label).
inline constexpr const char* kExpectTokenEnv = "DRAVIK_EXPECT_TOKEN";
// The longest first line the parent reads while it waits for the marker.
inline constexpr std::size_t kMarkerLineMax = 128;

// The arguments after the program path, one item each: "--proto=2", the module
// path, the digest and the CKA_ID in lower-case hexadecimal (an empty CKA_ID
// is an empty argument), the key kind word and the slot id in decimal.
std::vector<std::string> proto2_arguments(std::string_view module_path, std::span<const std::uint8_t> digest,
                                          std::span<const std::uint8_t> ckaid, KeyKind kind, std::uint64_t slot_id);

// True when the first line, trimmed of white space at both ends, is the marker.
bool is_proto2_marker_line(std::string_view line);

}  // namespace dravik_qes_core::sign_proto
