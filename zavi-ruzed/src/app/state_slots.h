// Slots for the shared state objects whose subsystems are not in this build yet.
// Each is registered at start-up in its place of the order, so that look-up by
// type and the order already hold; its owner replaces the slot with the real type
// (and the commands that use it stop answering "not available").
#pragma once

namespace dravik_zozo_derez::app::slots {

struct EypSessions {};        // opened e-Yazışma packages

}  // namespace dravik_zozo_derez::app::slots
