// sign_pdf_mobil: one PDF signed by mobile signature. The revision is prepared locally for the certificate the
// server names, only the digest of its signed attributes goes to the phone, what comes back is checked
// against the preparation and the account, and the card road's finishing step writes the file.
#pragma once

#include <asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "mobil/account_guard.h"
#include "mobil/control.h"
#include "mobil/options.h"
#include "mobil/wait_clock.h"
#include "sign/mobil_request.h"
#include "sign/sign_flow.h"

namespace dravik_zozo_derez::mobil {

struct MobilSignServices {
  // The finishing step's services (runtime, session, product server, save dialog); its progress goes
  // through finishing_progress.
  sign::SignServices finish;
  sign::ProgressChannel progress;  // the page's channel of MobilSignProgress
  std::shared_ptr<MobilSignControl> control;
  std::function<bool()> enabled;   // mobile_signing_enabled
  MobilApiFactory make_api;        // the API client of this signature
  std::shared_ptr<AccountKeySource> keys;
  std::shared_ptr<WaitClock> clock;
};

// True only when config.json holds "mobil_zozo_enabled": true.
bool mobile_signing_enabled();

// The whole command: a SignPdfResult (cert_invalid or what the finishing step answers) or a Turkish text.
asio::awaitable<std::expected<sign::SignPdfResult, std::string>> sign_pdf_mobil(MobilSignServices& services,
                                                                               sign::SignPdfMobilRequest request);

// Whether an issuer Name (DER) is the subject of a built-in Turkish root, intermediate, first international
// root, or a root the user approved.
bool issuer_known(std::span<const std::uint8_t> issuer_der);

}  // namespace dravik_zozo_derez::mobil
