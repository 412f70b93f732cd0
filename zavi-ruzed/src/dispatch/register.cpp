/*
 * Gathers the registration functions of the command groups into one call, so that the dispatcher
 * is filled in a single place.
 */
#include "dispatch/register.h"

#include "dispatch/account_commands.h"
#include "dispatch/app_commands.h"
#include "dispatch/bulk_commands.h"
#include "dispatch/local_state_commands.h"
#include "dispatch/mobil_commands.h"
#include "dispatch/sign_commands.h"
#include "dispatch/system_check_commands.h"
#include "dispatch/template_commands.h"
#include "dispatch/token_commands.h"
#include "dispatch/trust_commands.h"
#include "dispatch/verify_commands.h"
#include "update/update_commands.h"

namespace dravik_zozo_derez::dispatch {

// To be called before the page's calls arrive: a command without a body is answered as not
// available. If two groups registered the same name, the later one would win.
void register_all_commands(Dispatcher& d) {
  register_account_commands(d);
  register_app_commands(d);
  register_bulk_commands(d);
  register_local_state_commands(d);
  register_mobil_commands(d);
  register_sign_commands(d);
  register_system_check_commands(d);
  register_template_commands(d);
  register_token_commands(d);
  register_trust_commands(d);
  register_verify_commands(d);
  update::register_update_commands(d);
}

}  // namespace dravik_zozo_derez::dispatch
