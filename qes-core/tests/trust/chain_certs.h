// Certificates and one evaluation call shared by the path-search tests: a CA and a leaf valid 2024–2034,
// evaluated at mid-2027 unless a test says otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kit/cert_factory.h"
#include "trust/chain.h"

namespace dravik_test::chain_certs {

// Supplies the specs and the evaluation call that the path tests share, so that a test states only
// what differs from a valid chain. Specs from ca_spec or leaf_spec are turned into certificates by
// the test kit, and run hands the resulting DER to the path search.
inline const std::int64_t kFrom = utc(2024, 1, 1);
inline const std::int64_t kTo = utc(2034, 1, 1);
inline const std::int64_t kNow = utc(2027, 6, 1);

inline CertSpec ca_spec(const std::string& cn, int path_len = -1, std::int64_t from = kFrom, std::int64_t to = kTo) {
  CertSpec s;
  s.subject = {{"O", "Deneme"}, {"CN", cn}};
  s.not_before = from;
  s.not_after = to;
  s.extensions = ca_extensions(path_len);
  return s;
}

// The extra extensions are appended to the ordinary leaf ones and do not replace them; a test that
// needs a bare leaf assigns the extensions itself.
inline CertSpec leaf_spec(const std::string& cn, std::vector<std::pair<std::string, std::string>> extra = {}) {
  CertSpec s;
  s.subject = {{"C", "TR"}, {"CN", cn}};
  s.not_before = kFrom;
  s.not_after = kTo;
  s.extensions = leaf_extensions();
  for (auto& e : extra) s.extensions.push_back(std::move(e));
  return s;
}

inline dravik_qes_core::trust::chain::ChainOutcome run(const Bytes& leaf, const std::vector<Bytes>& pool,
                                                       const std::vector<Bytes>& anchors, std::int64_t time = kNow,
                                                       bool timestamp_mode = false) {
  // The search takes a raw pointer, so this owner has to stay alive until evaluate returns.
  auto parsed = parse(leaf);
  return dravik_qes_core::trust::chain::evaluate(parsed.get(), pool, anchors, time, timestamp_mode);
}

}  // namespace dravik_test::chain_certs
