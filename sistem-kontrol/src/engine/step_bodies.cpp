/*
 * Connects the engine loop to the functions that do the checking. The table is handed to
 * run_checks, which picks a body by step number and calls the refresh entry after its loop.
 */
#include "engine/step_bodies.h"

#include "engine/card_steps.h"
#include "engine/cert_bodies.h"
#include "engine/net_steps.h"
#include "engine/reader_steps.h"
#include "engine/timestamp_step.h"

namespace dravik_sistem_kontrol::engine {

// Built on the first call, which C++ makes thread-safe for a local static, and then shared by
// reference for the rest of the program.
const StepBodies& real_step_bodies() {
  static const StepBodies bodies = [] {
    StepBodies b;
    // The slot comes from step_index, so the order of these assignments is free. A slot left empty
    // makes run_checks abort when it reaches that step's body.
    b.steps[step_index(CheckItemId::Internet)] = internet_body;
    b.steps[step_index(CheckItemId::DravikApi)] = dravik_api_body;
    b.steps[step_index(CheckItemId::TimestampRevocation)] = timestamp_revocation_body;
    b.steps[step_index(CheckItemId::ReaderService)] = reader_service_body;
    b.steps[step_index(CheckItemId::ReaderToken)] = reader_token_body;
    b.steps[step_index(CheckItemId::DriverInstalled)] = driver_installed_body;
    b.steps[step_index(CheckItemId::DriverArch)] = driver_arch_body;
    b.steps[step_index(CheckItemId::DriverLoads)] = driver_loads_body;
    b.steps[step_index(CheckItemId::CertReadable)] = cert_readable_body;
    b.steps[step_index(CheckItemId::CertValidity)] = cert_validity_body;
    b.steps[step_index(CheckItemId::Update)] = update_body;
    b.refresh_timestamp_revocation = timestamp_revocation_refresh;
    return b;
  }();
  return bodies;
}

}  // namespace dravik_sistem_kontrol::engine
