/*
 * Writes the online settings as JSON and reads them back, with null standing for an offline run.
 * The writer puts out the three keys in a fixed order; the reader hands each field to a callback
 * by its position in kFields, and an error from the cursor or from a field is passed up in place
 * of a config.
 */
#include "verify/online/online_config.h"

#include <string_view>

#include "json/record_read.h"

namespace dravik_qes_core::verify::online {

void serialize_online_config(json::TextWriter& w, const std::optional<OnlineConfig>& config) {
  if (!config) {
    w.null();
    return;
  }
  w.begin_object();
  w.key("now_unix");
  w.signed_number(config->now_unix);
  w.key("run_budget_ms");
  if (config->run_budget_ms) {
    w.unsigned_number(*config->run_budget_ms);
  } else {
    w.null();
  }
  w.key("crl_first");
  w.boolean(config->crl_first);
  w.end_object();
}

json::Read<std::optional<OnlineConfig>> deserialize_online_config(json::Cursor& c) {
  auto token = c.peek();
  if (!token) return std::unexpected(std::move(token.error()));
  // Peeking leaves the null unread, so skip must consume it or the cursor would stay in front of
  // it.
  if (*token == json::Token::Null) {
    if (auto skipped = c.skip(); !skipped) return std::unexpected(std::move(skipped.error()));
    return std::optional<OnlineConfig>();
  }
  // The order is tied to the switch below: index 0 is now_unix, 1 is run_budget_ms and the default
  // case is crl_first.
  static constexpr std::string_view kFields[] = {"now_unix", "run_budget_ms", "crl_first"};
  static constexpr std::string_view kOptional[] = {"run_budget_ms"};
  OnlineConfig config;
  auto read = json::read_record(
      c, {.name = "OnlineConfig", .fields = kFields, .optional = kOptional, .refuse_unknown = true},
      [&config](std::size_t i, json::Cursor& cur) -> json::Read<void> {
        auto held = cur.hold();
        if (!held) return std::unexpected(std::move(held.error()));
        switch (i) {
          case 0: return json::store(config.now_unix, json::held_i64(*held));
          case 1: {
            if (held->value.is_null()) {
              config.run_budget_ms.reset();
              return {};
            }
            return json::store(config.run_budget_ms, json::held_u64(*held));
          }
          default: return json::store(config.crl_first, json::held_bool(*held));
        }
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return std::optional<OnlineConfig>(config);
}

}  // namespace dravik_qes_core::verify::online
