// Fetching each shared observation once.
#include "engine/observations.h"

namespace dravik_sistem_kontrol::engine {

// The optional is filled by the first call and tested afterwards, so steps of one call judge the
// same reader state. The returned reference is valid while this object lives.
const real::ReaderStatus& Observations::reader_status() {
  if (!reader_status_) reader_status_ = env_.pcsc().reader_status();
  return *reader_status_;
}

const std::vector<real::DiscoveredModule>& Observations::installed_modules() {
  if (!installed_) installed_ = env_.worker().installed_modules();
  return *installed_;
}

// An empty list still counts as fetched, since the optional is tested and not its size.
const std::vector<real::ModuleDiagnosis>& Observations::diagnoses() {
  if (!diagnoses_) diagnoses_ = env_.worker().diagnose_modules();
  return *diagnoses_;
}

}  // namespace dravik_sistem_kontrol::engine
