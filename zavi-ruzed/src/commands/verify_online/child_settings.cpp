/*
 * Turns the state of an online run into the settings of one child run; without that state only the
 * program is set.
 */
#include "commands/verify_online/child_settings.h"

#include <chrono>
#include <utility>

namespace dravik_zozo_derez::commands {

verify_child::ChildRunSettings child_settings_for(const std::shared_ptr<verify_child::RelayContext>& context,
                                                  dravik_qes_core::child::ProgramLocator program) {
  verify_child::ChildRunSettings settings;
  settings.program = std::move(program);
  if (!context) return settings;
  verify_child::OnlineRun online;
  online.now_unix = context->now_unix;
  online.crl_first = context->crl_first;
  online.run_budget = std::chrono::milliseconds(context->run_budget_ms.value_or(0));
  online.made_at = context->start;
  settings.online = online;
  // The closure owns a share of the context, which keeps the raw pointer given to the relay valid
  // as long as the settings live.
  settings.relay = [context](std::string_view payload, std::uint32_t number, std::chrono::milliseconds remaining) {
    return verify_child::verify_child_relay(context.get(), payload, number, remaining);
  };
  return settings;
}

}  // namespace dravik_zozo_derez::commands
