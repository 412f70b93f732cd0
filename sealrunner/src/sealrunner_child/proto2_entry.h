// Protocol 2: the marker, the argument checks, the module gate, the PIN, one signature, the result line and exit code.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravik_qes_core::sealrunner_child {

// Parses a hexadecimal argument (either case, two digits per byte); none when malformed.
std::optional<std::vector<std::uint8_t>> decode_hex_arg(std::string_view text);

// An unsigned 32-bit decimal number with an optional leading "+"; none otherwise.
std::optional<std::uint32_t> parse_slot_id(std::string_view text);

// Runs protocol 2. `args` is the command line without "--proto=2": the
// program, then the module path, digest, CKA_ID, key kind and slot id.
// Returns the exit code; standard output carries the marker and the signature.
int run_proto2(const std::vector<std::string>& args);

}  // namespace dravik_qes_core::sealrunner_child
