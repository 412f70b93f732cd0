// One verification run under the child's online context: a copy of the context with a fresh run counter is
// installed on the calling thread for the run and the previous slot content put back afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "verify/online/online_context.h"
#include "verify/report.h"
#include "x509/cert_readers.h"

namespace dravik_qes_core::verify::online {

// Runs `entry` with the run's copy installed; the slot is restored also when `entry` throws.
template <class Entry>
auto with_online_context(const OnlineContext& context, Entry&& entry) {
  OnlineContext run = online_context_for_run(context);
  const OnlineContextInstalled installed(&run);
  return std::forward<Entry>(entry)();
}

// The verification entry with the context's now as the verification time.
VerifyReport verify_with_online_context(std::span<const std::uint8_t> document,
                                        std::optional<std::span<const std::uint8_t>> original,
                                        const std::vector<x509::Der>& extra_roots, const OnlineContext& context);

}  // namespace dravik_qes_core::verify::online
