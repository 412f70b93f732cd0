/*
 * Turns a run's context into settings for the child process: copied time and budget values, plus a
 * callback that answers the child's requests through that same context.
 */
#include "commands/verify_online/online_child_settings.h"

#include "commands/verify/verify_child_program.h"

namespace dravik_zozo_derez::commands {

verify_child::ChildRunSettings online_child_settings(const std::shared_ptr<verify_child::RelayContext>& context) {
  verify_child::ChildRunSettings settings;
  settings.program = verify::verify_child_program();
  // Only the program is set here; online and relay keep their default state.
  if (!context) return settings;
  verify_child::OnlineRun online;
  online.now_unix = context->now_unix;
  online.crl_first = context->crl_first;
  // An unset budget is passed as 0 ms, so the field holds a definite value.
  online.run_budget = std::chrono::milliseconds(context->run_budget_ms.value_or(0));
  online.made_at = context->start;
  settings.online = online;
  // The relay keeps the context alive for as long as the run may still ask.
  settings.relay = [context](std::string_view payload, std::uint32_t number, std::chrono::milliseconds remaining) {
    return verify_child::verify_child_relay(context.get(), payload, number, remaining);
  };
  return settings;
}

}  // namespace dravik_zozo_derez::commands
