// The template, person, document-link and bundle commands of the main window.
#pragma once

#include "dispatch/invoke_handler.h"

namespace dravik_zozo_derez::dispatch {

void register_template_commands(Dispatcher& dispatcher);

}  // namespace dravik_zozo_derez::dispatch
