// Reading a command's arguments from the page's JSON by the keys and value
// forms of its table row, with the dispatcher's error texts.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/call.h"
#include "ipc/channel.h"
#include "services/command_table.h"

namespace dravik_zozo_derez::dispatch {

using Value = ipc::Value;

// The values of one call's arguments. Secret-bearing texts (PINs, passwords)
// pass here, so every text is zeroed when the object goes.
class ArgValues {
 public:
  ArgValues() = default;
  ArgValues(ArgValues&&) noexcept = default;
  ArgValues& operator=(ArgValues&&) noexcept;
  ArgValues(const ArgValues&) = delete;
  ArgValues& operator=(const ArgValues&) = delete;
  ~ArgValues();

  // The value of a key, or null when the key is optional and was absent or null.
  const Value* find(std::string_view key) const;
  std::optional<std::string> text(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  std::optional<std::int64_t> integer(std::string_view key) const;
  std::optional<std::uint64_t> unsigned_integer(std::string_view key) const;
  std::optional<double> number(std::string_view key) const;
  std::optional<std::vector<std::string>> texts(std::string_view key) const;
  ipc::ChannelPtr channel(std::string_view key) const;

 private:
  friend std::expected<ArgValues, std::string> read_args(const CommandSpec&, const ipc::Payload&,
                                                         const ipc::WebviewRef&);
  Value values_ = Value::object();
  std::map<std::string, ipc::ChannelPtr, std::less<>> channels_;
};

// Reads the keys of the row in their order; the first failure gives the whole
// answer text "invalid args `{key}` for command `{command}`: {reason}". A row
// without keys never looks at the payload.
std::expected<ArgValues, std::string> read_args(const CommandSpec& spec, const ipc::Payload& payload,
                                                const ipc::WebviewRef& webview);

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string bytes_payload_reason(std::string_view command, std::string_view key);

}  // namespace dravik_zozo_derez::dispatch
