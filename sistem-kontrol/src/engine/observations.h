// The expensive observations of one engine call (the PC/SC report, the
// installed card modules, the card-software diagnosis): each fetched by its
// first user and shared by the later ones, dropped when the call ends.
#pragma once

#include <optional>
#include <vector>

#include "real/check_env.h"

namespace dravik_sistem_kontrol::engine {

class Observations {
 public:
  explicit Observations(const real::CheckEnv& env) : env_(env) {}

  const real::ReaderStatus& reader_status();
  const std::vector<real::DiscoveredModule>& installed_modules();
  const std::vector<real::ModuleDiagnosis>& diagnoses();

  bool has_reader_status() const { return reader_status_.has_value(); }
  bool has_diagnoses() const { return diagnoses_.has_value(); }

 private:
  const real::CheckEnv& env_;
  std::optional<real::ReaderStatus> reader_status_;
  std::optional<std::vector<real::DiscoveredModule>> installed_;
  std::optional<std::vector<real::ModuleDiagnosis>> diagnoses_;
};

}  // namespace dravik_sistem_kontrol::engine
