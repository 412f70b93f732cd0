// Real card modules for the system check's card steps: a SoftHSM2 token in a scratch HOME (the test
// process's HOME and SOFTHSM2_CONF point at it while the rig lives, so the program's children see it),
// the settings' module pin, and the five card steps run over the real token worker.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/check_run.h"
#include "support/run_process.h"
#include "support/scratch_home.h"

namespace dravik_zozo_derez::testsupport {

// DD.MM.YYYY at +03:00 of the openssl command's "notAfter=Jan 16 10:00:00 2027 GMT".
std::string plus3_date(const std::string& openssl_enddate_line);

class CardRig {
 public:
  CardRig();
  ~CardRig();
  CardRig(const CardRig&) = delete;
  CardRig& operator=(const CardRig&) = delete;

  // Issues an RSA-2048 end-entity certificate for `subj` (basicConstraints CA:FALSE and the extension
  // line `ext`, such as "keyUsage=critical,nonRepudiation") from a CA named `issuer`, and stores it on
  // the token; its DER is hsm_dir()/<name>.der. `days` of -1 gives a certificate that ended a day ago.
  void add_cert(const std::string& name, const std::string& issuer, const std::string& subj, const std::string& ext,
                const std::string& id, int days = 400);
  // The settings' pin: `path` (as given) and its SHA-256.
  void approve(const std::string& path);
  void set_env(const std::string& name, const std::string& value);
  ProcessResult tool(const std::vector<std::string>& argv);
  // driver_installed … cert_validity over the built program's listing children.
  dravik_sistem_kontrol::engine::CheckRun run_card_steps();

  const std::string& softhsm() const { return softhsm_; }
  const ScratchHome& home() const { return home_; }
  std::filesystem::path hsm_dir() const { return home_.path() / "hsm"; }

 private:
  ScratchHome home_;
  std::map<std::string, std::string> env_;
  std::string softhsm_;
};

}  // namespace dravik_zozo_derez::testsupport
