// The cancel flag of the verification started last: a new verification installs a fresh flag, a cancel
// request sets the one installed at that moment, so it never reaches an older run.
#pragma once

#include <atomic>
#include <memory>

namespace dravik_zozo_derez::verify_child {

// Only ever goes from false to true.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// A fresh flag (false), already in the slot.
CancelFlag new_verify_cancel_token();
// The flag in the slot, or null before the first verification.
CancelFlag current_verify_cancel_token();

}  // namespace dravik_zozo_derez::verify_child
