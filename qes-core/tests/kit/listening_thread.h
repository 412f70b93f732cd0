// Test helper: a cpp-httplib server's accept loop on a thread of its own.
#pragma once

#include <chrono>
#include <thread>

#include "kit/wait_until.h"

namespace dravik_test {

// Runs `server.listen_after_bind()` (the server is bound already) on a new thread and returns that thread once
// the server runs. Its stop() does nothing before then: a test that ends before the thread got to run, as one
// that never calls this server easily does on a busy machine, would otherwise wait in the join for ever.
template <class Server>
std::thread listening_thread(Server& server) {
  std::thread thread([&server] { server.listen_after_bind(); });
  wait_until([&] { return server.is_running(); }, kLongWait, std::chrono::milliseconds(1));
  return thread;
}

}  // namespace dravik_test
