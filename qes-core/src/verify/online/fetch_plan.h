// Gathering online revocation material for one certificate through the context's fetcher: the endpoints
// the certificate names, OCSP and CRL queries within the budgets and the per-certificate deadline, the
// caches, and the judgement of what was gathered against the document's own material.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/x509.h>

#include "trust/revocation.h"
#include "verify/online/online_cache.h"
#include "verify/online/online_context.h"

namespace dravik_qes_core::verify::online {

// "http://" or "https://" once white space is trimmed and ASCII letters lowered.
bool is_http_url(std::string_view address);

// The judgement of fetched material for a certificate (`path` front) beside the embedded material.
struct Evaluation {
  trust::RevocationCheck check;
  bool usable = false;
  bool decided_online = false;   // the online material, not the embedded data, gave the answer
  bool stale_set_aside = false;  // fetched responses or CRLs not fresh at now were left out
  FetchedMaterial kept;          // the fetched material the judgement rests on
};

trust::RevocationCheck revocation_check_with_material(const std::vector<x509::Der>& path,
                                                     const std::vector<x509::Der>& crls,
                                                     const std::vector<x509::Der>& ocsps, const FetchedMaterial& material,
                                                     std::int64_t reference_time, const trust::RevocationPool& pool);

// `pool`: the certificates and anchors of the road, through which a fetched indirect CRL from an issuer off the
// path, or a fetched delegate's answer, is judged as the embedded ones are.
Evaluation online_response_evaluate(const std::vector<x509::Der>& path, const std::vector<x509::Der>& embedded_crls,
                                    const std::vector<x509::Der>& embedded_ocsps, const FetchedMaterial& material,
                                    std::int64_t reference_time, std::int64_t now_unix,
                                    const trust::RevocationPool& pool);

// The check over everything fetched, without the embedded data: what the online query itself says.
trust::RevocationCheck fetched_only_check(const std::vector<x509::Der>& path, const FetchedMaterial& material,
                                          std::int64_t reference_time, const trust::RevocationPool& pool);

// Material for `path.front()` (its issuer `path[1]`), or why none was gathered. A usable result is stored in
// the cache under the certificate's key.
std::expected<FetchedMaterial, RevocationUncheckedReason> online_fetch_plan(OnlineContext& context,
                                                                            const std::vector<x509::Der>& path,
                                                                            std::int64_t reference_time,
                                                                            Instant deadline, bool crl_first);

std::string_view online_reason_name(RevocationUncheckedReason reason);

}  // namespace dravik_qes_core::verify::online
