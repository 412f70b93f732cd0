// A FIFO put where a file is expected: the test asks whether a call came back without anyone at the FIFO's
// other end, then frees a call that is stuck on it, so a fault fails the test instead of hanging the run.
#pragma once

#include <filesystem>
#include <functional>

namespace dravik_test {

// Makes a FIFO at `fifo`, runs `call` on a thread of its own and waits for it (up to kLongWait). True when
// the call came back on its own. Either way the FIFO's two ends are then opened and closed until the call has
// come back, so a call blocked in its open or its read ends before this returns.
bool returns_beside_fifo(const std::filesystem::path& fifo, const std::function<void()>& call);

}  // namespace dravik_test
