// BulkSignArgs: the `args` record of bulk_sign, with its placement and overwrite choices, and its strict reader.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/strict.h"
#include "sign/timestamp_source.h"
#include "worker/secret_bytes.h"

namespace dravik_zozo_derez::bulk {

struct OutputPlacementArg {
  struct NestedFolder {
    bool operator==(const NestedFolder&) const = default;
  };
  struct MirroredRoot {
    std::string folder_name;
    bool operator==(const MirroredRoot&) const = default;
  };
  struct SameFolder {
    bool operator==(const SameFolder&) const = default;
  };
  std::variant<NestedFolder, MirroredRoot, SameFolder> value;
  bool operator==(const OutputPlacementArg&) const = default;
};

enum class OverwritePolicy : std::uint8_t { Suffix = 0, Overwrite = 1, Skip = 2 };

// Fields in declaration order (the array form follows it). The PIN lives in a buffer that is zeroed when the
// record goes away.
struct BulkSignArgs {
  std::string list_id;
  std::vector<std::string> file_paths;
  std::string template_id;
  std::string role_name;
  std::optional<std::string> shown_reason;
  std::string cert_thumbprint;
  OverwritePolicy overwrite_policy = OverwritePolicy::Suffix;
  OutputPlacementArg output_placement;
  bool confirm_final_try = false;
  bool confirm_revocation_unavailable = false;
  bool confirm_pin_precheck_unavailable = false;
  std::optional<std::string> level;
  std::optional<sign::TimestampSource> timestamp_source;
  dravik_qes_core::worker::SecretBytes pin;
};

// Reads `args`: an object (exact snake_case names, unknown members skipped, the first missing required field
// named in the order file_paths, template_id, role_name, cert_thumbprint, pin) or an array of at most 14
// values in declaration order, whose end may cut off optional fields only (so the PIN, the 14th, makes fewer
// than 14 an error). Null only for shown_reason, level and timestamp_source. A reason names the JSON kind it
// found, never the value: a PIN sent as a number reaches no message.
std::expected<BulkSignArgs, std::string> read_bulk_sign_args(const dravik_qes_core::json::Value& v);

// The same from JSON text through the strict parser, which refuses a key given twice ("pin" twice included).
std::expected<BulkSignArgs, std::string> read_bulk_sign_args_text(std::string_view text);

std::expected<OutputPlacementArg, std::string> read_output_placement(const dravik_qes_core::json::Value& v);
std::expected<OverwritePolicy, std::string> read_overwrite_policy(const dravik_qes_core::json::Value& v);

// Overwrites the PIN held in the parsed argument (the `pin` member, or the 14th element) with zeros.
void wipe_bulk_args_pin(dravik_qes_core::json::Value& v);

}  // namespace dravik_zozo_derez::bulk
