// Slots for the shared state objects whose subsystems are not in this build yet.
// Each is registered at start-up in its place of the order, so that look-up by
// type and the order already hold; its owner replaces the slot with the real type
// (and the commands that use it stop answering "not available").
#pragma once

#include <optional>
#include <string>

namespace dravik_zozo_derez::app::slots {

// Accounts and sessions: will hold the product-server client and the credential store.
struct SessionManager {
  std::string server_origin;
  std::optional<std::string> server_ca_file;
};
struct TokenWorker {};        // the token-worker handle (started on first use)
struct MobilSignControl {};   // the running mobile signature's cancel control
struct BulkCancel {};         // cancel flag of bulk scans and runs
struct BulkRunning {};        // one bulk run at a time
struct BulkListRegistry {};   // open bulk file lists
struct RevealTargets {};      // produced files the page may reveal
struct EypSessions {};        // opened e-Yazışma packages

}  // namespace dravik_zozo_derez::app::slots
