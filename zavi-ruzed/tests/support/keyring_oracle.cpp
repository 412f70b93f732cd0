/*
 * Runs the secret-tool command line for each call and turns its exit code or output into the
 * result, keeping no state between calls.
 */
#include "support/keyring_oracle.h"

#include "support/run_process.h"

namespace dravik_zozo_derez::testsupport {

std::optional<std::string> keyring_lookup(const std::string& service, const std::string& user) {
  const ProcessResult r =
      run_process({"/usr/bin/secret-tool", "lookup", "service", service, "username", user}, environment_with({}));
  if (r.exit_code != 0) return std::nullopt;
  return r.out;
}

int keyring_item_count(const std::string& service, const std::string& user) {
  const ProcessResult r = run_process(
      {"/usr/bin/secret-tool", "search", "--all", "service", service, "username", user}, environment_with({}));
  // Each item starts with its object path in brackets at the start of a line.
  int count = r.out.starts_with("[") ? 1 : 0;
  // Stepping one past each match keeps find from returning it again. Output starting with "[" and
  // holding two later "\n[" counts as 3.
  for (size_t at = 0; (at = r.out.find("\n[", at)) != std::string::npos; ++at) ++count;
  return count;
}

bool keyring_store(const std::string& service, const std::string& user, const std::string& secret) {
  // The values travel as positional parameters, so the shell never parses their characters as
  // script; "sh" only fills $0. printf %s adds no newline that would become part of the stored
  // secret.
  const ProcessResult r = run_process(
      {"/bin/sh", "-c", "printf %s \"$1\" | secret-tool store --label=oracle service \"$2\" username \"$3\"", "sh",
       secret, service, user},
      environment_with({}));
  return r.exit_code == 0;
}

}  // namespace dravik_zozo_derez::testsupport
