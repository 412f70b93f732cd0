// bulk_sign: the checks that happen once per bulk run (window, one run, session, list, certificate, key,
// qualification, template role, role text, PIN state, pre-flight, level, timestamp source, pre-sign gate),
// then the run, and the answer with the reveal tokens.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "bulk/list_session.h"
#include "bulk/reveal.h"
#include "bulk/sign_args.h"
#include "child/child_program_locator.h"
#include "commands/bulk.h"
#include "ipc/channel.h"
#include "json/strict.h"

namespace dravik_zozo_derez::runtime {
class Runtime;
}
namespace dravik_zozo_derez::auth {
class SessionManager;
}
namespace dravik_zozo_derez::app {
class StateRegistry;
}
namespace dravik_qes_core::worker {
class TokenWorker;
}

namespace dravik_zozo_derez::commands {

inline constexpr std::string_view kBulkRunningText =
    "Zaten bir toplu imzalama işlemi sürüyor. Lütfen tamamlanmasını bekleyin.";

// What the command works with; the dispatcher fills it from the application's state.
struct BulkSignServices {
  runtime::Runtime* rt = nullptr;
  auth::SessionManager* session = nullptr;
  dravik_qes_core::worker::TokenWorker* worker = nullptr;
  BulkCancel* cancel = nullptr;
  BulkRunning* running = nullptr;
  bulk::RevealTargets* reveal = nullptr;
  bulk::BulkListRegistry* lists = nullptr;
  const app::StateRegistry* state = nullptr;  // the session's tokens for the timestamp proxy
  std::string window_label;
  std::string api_origin;
  std::optional<std::string> api_ca_file;
  std::optional<std::string> direct_tsa_ca_file;  // a test authority's CA in place of the system store
  std::optional<std::string> long_term_fetch_ca_file;  // a test revocation server's CA
  dravik_qes_core::child::ProgramLocator sealrunner = dravik_qes_core::child::sealrunner_locator();
  std::chrono::nanoseconds pacing = std::chrono::milliseconds(500);
};

struct BulkSignResult {
  std::uint64_t ok = 0, failed = 0, skipped = 0;
  std::optional<std::string> aborted_code;
  std::uint64_t not_signed = 0;  // files a stop left untouched, listed in the report as such
  std::optional<std::string> output_dir_token;
  std::optional<std::string> report_token;
  std::vector<bulk::ErrorDirEntry> error_dirs;
  std::optional<std::string> gate_warning;
};

// The answer object, keys in their fixed order.
dravik_qes_core::json::Value bulk_sign_result_json(const BulkSignResult& result);

// The whole command: the answer, or the Turkish refusal text. A stop before the run is an answer with
// `aborted_code` and one batch_aborted event on the channel.
asio::awaitable<std::expected<BulkSignResult, std::string>> bulk_sign(BulkSignServices& services,
                                                                     bulk::BulkSignArgs args,
                                                                     ipc::ChannelPtr channel);

}  // namespace dravik_zozo_derez::commands
