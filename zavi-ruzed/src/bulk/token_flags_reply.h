// The token flags of a certificate's card, asked of the token worker and awaited without holding a runtime thread.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "worker/token_request.h"

namespace dravik_zozo_derez::runtime {
class Runtime;
}

namespace dravik_zozo_derez::bulk {

// One token-flags request for `thumbprint`; its reply waited for on the blocking pool. A worker that is gone, a
// reply channel closed without an answer, or a wait that ends abnormally all read as WorkerDead.
asio::awaitable<dravik_qes_core::worker::WorkerResult<dravik_qes_core::worker::TokenFlagsReply>> request_token_flags(
    runtime::Runtime& rt, const dravik_qes_core::worker::TokenSender& worker, std::string thumbprint);

}  // namespace dravik_zozo_derez::bulk
