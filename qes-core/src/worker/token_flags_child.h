// The token-flags child mode: the child that reads one slot's CK_TOKEN_INFO flags, and its parent.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "child/child_program_locator.h"
#include "pkcs11/expected_token.h"
#include "pkcs11/module_file.h"
#include "pkcs11/token_worker_error.h"

namespace dravik_qes_core::worker {

inline constexpr const char* kTokenFlagsModuleEnv = "DRAVIK_TOKEN_FLAGS_MODULE";
inline constexpr const char* kTokenFlagsSlotEnv = "DRAVIK_TOKEN_FLAGS_SLOT";
inline constexpr std::string_view kFlagsBegin = "<<DRAVIK_FLAGS_BEGIN>>";
inline constexpr std::string_view kFlagsEnd = "<<DRAVIK_FLAGS_END>>";

// A slot text: decimal unsigned 64-bit after trimming white space, with an
// optional leading '+'; none otherwise.
std::optional<std::uint64_t> parse_flags_slot(std::string_view text);

// The child: reads the flags of the slot (following the expected token when
// one is given) from the module the gate let through and writes the flags
// record to `out_fd`. Returns the exit code: 0 written, 2 bad slot or
// expected token, 4 read failed, 5 module did not load, 10 another token.
int token_flags_child_main(const pkcs11::ModuleFile& module, const std::optional<std::string>& slot_text,
                           const std::optional<std::string>& expected_text, int out_fd);

// The parent: starts `program` in the flags child mode (standard input on the
// null device), waits at most 12 seconds and reads the flags record.
std::expected<std::uint64_t, pkcs11::TokenWorkerError> read_token_flags_via_child(
    const std::string& module_path, std::uint64_t slot_id, const pkcs11::ExpectedToken& expected,
    std::uint8_t child_arch_flag, const child::ProgramLocator& program = child::own_exe_locator());

// The same over the outputs of a child that exited (exposed for tests of the rules).
std::expected<std::uint64_t, pkcs11::TokenWorkerError> read_flags_child_output(const std::string& module_path,
                                                                       std::string_view stdout_bytes,
                                                                       std::string_view stderr_bytes,
                                                                       std::optional<int> code,
                                                                       std::optional<int> signal);

}  // namespace dravik_qes_core::worker
