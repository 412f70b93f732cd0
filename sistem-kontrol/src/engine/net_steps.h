// The three steps that look at the network: `internet` (the web domain resolves and takes a TCP
// connection), `dravik_api` (web site and API answer over HTTPS, and the clock agrees with the server's)
// and `update` (what the update server says of this installation).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "engine/check_run.h"
#include "engine/outcome.h"
#include "engine/run_checks.h"
#include "real/check_env.h"

namespace dravik_sistem_kontrol::engine {

// The word a row's raw text gives a failure kind: "dns", "bağlantı", "tls", "zaman aşımı", "diğer", "engellendi".
std::string_view net_error_word(real::NetError::Kind kind);

// True when the reply has a content type whose lower-cased value contains "json".
bool json_content_type(const real::HttpReply& reply);

// None, or Some("value") with `"` and `\` escaped by a backslash and control characters as \u{hex}.
std::string content_type_debug(const std::optional<std::string>& content_type);

enum class ServiceKind : std::uint8_t { WebSite, Api };

// The acceptable reply unchanged (for the clock comparison), or the `dravik_api` row for an unacceptable
// answer of `url`. `web_domain` is the product's web domain the texts name.
std::expected<real::HttpReply, StepOutcome> service_reply_row(const std::string& url,
                                                             const std::expected<real::HttpReply, real::NetError>& result,
                                                             ServiceKind kind, std::string_view web_domain);

StepOutcome internet_step(const CheckTargets& targets, const real::NetEnv& net);
StepOutcome dravik_api_step(const CheckTargets& targets, const real::NetEnv& net, const real::ClockEnv& clock);
StepOutcome update_step(const CheckTargets& targets, const real::NetEnv& net);

// The three as step bodies of the engine.
StepOutcome internet_body(StepContext& ctx);
StepOutcome dravik_api_body(StepContext& ctx);
StepOutcome update_body(StepContext& ctx);

}  // namespace dravik_sistem_kontrol::engine
