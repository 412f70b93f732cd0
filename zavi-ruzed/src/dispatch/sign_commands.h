// Registration of the signing command of the main window.
#pragma once

#include "dispatch/invocation.h"
#include "dispatch/invoke_handler.h"
#include "sign/sign_flow.h"

namespace dravik_zozo_derez::dispatch {

// The progress channel argument `key` of a call as a sign-road channel (JSON text in, delivery out).
sign::ProgressChannel progress_channel_of(Invocation& inv, const char* key);
// The save dialog of a signed PDF, parented to the calling window, run on the blocking pool.
sign::SaveDialog pdf_save_dialog(Invocation& inv);

void register_sign_commands(Dispatcher& d);

}  // namespace dravik_zozo_derez::dispatch
