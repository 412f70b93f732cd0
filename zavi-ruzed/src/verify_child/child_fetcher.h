// The verification child's revocation fetcher: every fetch is one ask-and-answer exchange with the parent
// over the child's pipes; the child itself never touches the network.
#pragma once

#include "verify/online/revocation_fetcher.h"
#include "verify_child/child_io.h"

namespace dravik_zozo_derez::verify_child {

class ChildFetcher final : public dravik_qes_core::verify::online::RevocationFetcher {
 public:
  explicit ChildFetcher(ChildLink& link) : link_(link) {}

  std::expected<std::string, FetchFailure> fetch_ocsp(std::string_view address, std::string_view der_request,
                                                      std::chrono::milliseconds timeout) override;
  std::expected<std::string, FetchFailure> fetch_crl(std::string_view address,
                                                     std::chrono::milliseconds timeout) override;

  // Set once the parent answered a fetch with its cancel frame.
  bool cancelled() const { return link_.cancelled.load(); }

 private:
  ChildLink& link_;
};

}  // namespace dravik_zozo_derez::verify_child
