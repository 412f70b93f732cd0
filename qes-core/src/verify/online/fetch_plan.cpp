/*
 * Fetches OCSP responses and CRLs for the first certificate of a path and judges what they say
 * about its revocation. online_fetch_plan looks in the cache first, then asks one kind of source
 * and turns to the other when the first does not settle the matter. Both query helpers add to one
 * shared FetchedMaterial, which also carries the worst failure so far. online_response_evaluate
 * decides whether that material gives a usable answer, and a usable one goes into the cache.
 */
#include "verify/online/fetch_plan.h"

#include <algorithm>

#include <openssl/ocsp.h>

#include "pades/revocation_fetch.h"
#include "trust/anchors.h"
#include "trust/crl_read.h"
#include "trust/ocsp.h"
#include "verify/online/online_notes.h"

namespace dravik_qes_core::verify::online {
namespace {

std::string trimmed(std::string_view s) {
  const auto is_space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && is_space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && is_space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// d2i_OCSP_RESPONSE moves p past what it parsed, so a response of 500 bytes followed by one stray
// byte gives 500 against 501 and is refused. The signature and the status are not looked at here.
bool is_der_ocsp_response(const std::string& body) {
  const auto* p = reinterpret_cast<const unsigned char*>(body.data());
  const unsigned char* const begin = p;
  OCSP_RESPONSE* r = d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(body.size()));
  const bool whole = r != nullptr && static_cast<std::size_t>(p - begin) == body.size();
  OCSP_RESPONSE_free(r);
  return whole;
}

// DER as received, or the first PEM block's DER; when that is one CRL.
std::optional<x509::Der> crl_from_body(const std::string& body) {
  std::optional<x509::Der> der;
  if (body.find("-----BEGIN") != std::string::npos) {
    der = trust::pem_to_der(bytes_of(body));
  } else {
    der = x509::Der(body.begin(), body.end());
  }
  if (!der || !trust::parse_crl(*der)) return std::nullopt;
  return der;
}

// Another outcome leaves the question open, which makes the fetch plan go on to its second source
// and keeps the answer out of the cache.
bool decided(trust::RevocationOutcome o) {
  return o == trust::RevocationOutcome::Good || o == trust::RevocationOutcome::RevokedBeforePoe ||
         o == trust::RevocationOutcome::RevokedAfterPoe || o == trust::RevocationOutcome::OnHold;
}

bool revoked(trust::RevocationOutcome o) {
  return o == trust::RevocationOutcome::RevokedBeforePoe || o == trust::RevocationOutcome::RevokedAfterPoe;
}

// The time a query may still take, or none when the deadline or the budget says stop.
std::optional<std::chrono::milliseconds> query_time(const OnlineContext& context, Instant deadline) {
  // The shorter of the two limits wins: with 2 seconds left and a longer single-fetch limit, the
  // query gets 2000 ms. A deadline equal to now already counts as passed.
  const Instant now = context.now();
  if (now >= deadline || online_budget_check(context) != BudgetAnswer::GoOn) return std::nullopt;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
  return std::min<std::chrono::milliseconds>(left, kSingleFetchLimit);
}

// Called right before a fetch, once the cache and query_time have let it through, so held CRLs and
// remembered dead addresses add nothing to either counter.
void count_request(OnlineContext& context) {
  context.child_requests->fetch_add(1);
  context.run_requests->fetch_add(1);
}

void online_ocsp_query(OnlineContext& context, const std::optional<std::string>& address, const X509* cert,
                       const X509* issuer, Instant deadline, FetchedMaterial& material) {
  // No address or no request leaves material untouched, without a failure, so the plan can tell
  // this from a query that went wrong.
  if (!address) return;
  const auto request = pades::ocsp_request_build(cert, issuer);
  if (!request) return;
  const std::string url = trimmed(*address);
  if (auto dead = context.cache->failed(url, context.now())) {
    merge_failure(material, *dead);
    return;
  }
  const auto timeout = query_time(context, deadline);
  if (!timeout) {
    merge_failure(material, FetchFailure::NoResponse);
    return;
  }
  count_request(context);
  auto body = context.fetcher->fetch_ocsp(url, std::string_view(reinterpret_cast<const char*>(request->data()), request->size()),
                                          *timeout);
  if (body) {
    // Set before the body is parsed: an unreadable body can then end as UnverifiedResponse in
    // online_fetch_plan when nothing else was gathered, not as a network failure.
    material.got_response = true;
    if (is_der_ocsp_response(*body)) material.ocsps.emplace_back(body->begin(), body->end());
    return;
  }
  context.cache->remember_failure(url, body.error(), context.now());
  merge_failure(material, body.error());
}

void online_crl_query(OnlineContext& context, const std::vector<std::string>& addresses, Instant deadline,
                      FetchedMaterial& material) {
  for (const std::string& address : addresses) {
    const std::string url = trimmed(address);
    if (auto held = context.cache->crl(url, context.now())) {
      material.crls.emplace_back(std::move(*held), url);
      return;
    }
    if (auto dead = context.cache->failed(url, context.now())) {
      merge_failure(material, *dead);
      continue;
    }
    const auto timeout = query_time(context, deadline);
    // Goes on rather than returning, since a later address may still be answered from the cache
    // without a request.
    if (!timeout) {
      merge_failure(material, FetchFailure::NoResponse);
      continue;
    }
    count_request(context);
    auto body = context.fetcher->fetch_crl(url, *timeout);
    if (body) {
      material.got_response = true;
      if (auto crl = crl_from_body(*body)) {
        material.crls.emplace_back(std::move(*crl), url);
        return;
      }
      // The body was no CRL: the next address is tried, and this one is not remembered as dead.
      continue;
    }
    context.cache->remember_failure(url, body.error(), context.now());
    merge_failure(material, body.error());
  }
}

RevocationUncheckedReason reason_of_budget(BudgetAnswer answer) {
  return answer == BudgetAnswer::Cancelled ? RevocationUncheckedReason::Cancelled : RevocationUncheckedReason::TimeLimit;
}

}  // namespace

bool is_http_url(std::string_view address) {
  std::string t = trimmed(address);
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return t.starts_with("http://") || t.starts_with("https://");
}

trust::RevocationCheck revocation_check_with_material(const std::vector<x509::Der>& path,
                                                     const std::vector<x509::Der>& crls,
                                                     const std::vector<x509::Der>& ocsps, const FetchedMaterial& material,
                                                     std::int64_t reference_time, const trust::RevocationPool& pool) {
  std::vector<x509::Der> all_crls = crls;
  for (const auto& [der, address] : material.crls) all_crls.push_back(der);
  std::vector<x509::Der> all_ocsps = ocsps;
  all_ocsps.insert(all_ocsps.end(), material.ocsps.begin(), material.ocsps.end());
  return trust::check_revocation(path, all_crls, all_ocsps, reference_time, false, pool);
}

// Works in two rounds. The first judges the fetched material as it came, and a revocation found
// there stands even if its source is no longer current. The second sets aside fetched material
// that is not fresh at now_unix, so that a good answer cannot rest on it.
Evaluation online_response_evaluate(const std::vector<x509::Der>& path, const std::vector<x509::Der>& embedded_crls,
                                    const std::vector<x509::Der>& embedded_ocsps, const FetchedMaterial& material,
                                    std::int64_t reference_time, std::int64_t now_unix,
                                    const trust::RevocationPool& pool) {
  Evaluation out;
  out.kept = material;
  out.check = revocation_check_with_material(path, embedded_crls, embedded_ocsps, material, reference_time, pool);
  const bool has_embedded = !embedded_crls.empty() || !embedded_ocsps.empty();
  if (revoked(out.check.outcome)) {
    out.usable = true;
    // With embedded data present, the check is repeated on that data alone: if it already says
    // revoked, the fetched material did not add the finding and decided_online is false.
    out.decided_online =
        !has_embedded ||
        !revoked(trust::check_revocation(path, embedded_crls, embedded_ocsps, reference_time, false, pool).outcome);
    return out;
  }
  // Only responses that match the certificate and CRLs that are current at now may settle it.
  FetchedMaterial fresh = material;
  fresh.ocsps.clear();
  fresh.crls.clear();
  auto cert = path.empty() ? std::nullopt : x509::parse_certificate(path[0]);
  auto issuer = path.size() < 2 ? std::nullopt : x509::parse_certificate(path[1]);
  // Matching a response needs both certificates; without an issuer fresh.ocsps stays empty and
  // fetched OCSP responses count as set aside.
  if (cert && issuer) {
    fresh.ocsps = trust::ocsp_responses_for_cert(material.ocsps, std::pair{cert->get(), issuer->get()}, now_unix).collect();
  }
  for (const auto& entry : material.crls) {
    // CRLs are tested one at a time so that a kept one stays paired with its address, which the
    // cache uses as key.
    const std::vector<x509::Der> one = {entry.first};
    if (!trust::fresh_crls(one, now_unix).collect().empty()) fresh.crls.push_back(entry);
  }
  // The filters show their effect in the counts: two fetched CRLs with one out of date give 1
  // against 2, and the check is run again without it. Equal counts let the first check stand.
  if (fresh.ocsps.size() != material.ocsps.size() || fresh.crls.size() != material.crls.size()) {
    out.stale_set_aside = true;
    out.kept = fresh;
    out.check = revocation_check_with_material(path, embedded_crls, embedded_ocsps, fresh, reference_time, pool);
  }
  out.usable = decided(out.check.outcome);
  out.decided_online = out.usable;
  return out;
}

trust::RevocationCheck fetched_only_check(const std::vector<x509::Der>& path, const FetchedMaterial& material,
                                          std::int64_t reference_time, const trust::RevocationPool& pool) {
  // Everything fetched, stale material included: a good answer here that the freshness rule set aside is
  // what makes the answer "stale" rather than "unverified".
  return revocation_check_with_material(path, {}, {}, material, reference_time, pool);
}

std::expected<FetchedMaterial, RevocationUncheckedReason> online_fetch_plan(OnlineContext& context,
                                                                            const std::vector<x509::Der>& path,
                                                                            std::int64_t reference_time,
                                                                            Instant deadline, bool crl_first) {
  // Comes before the cache look-up, so a cancelled or used-up run gets its reason even when an
  // answer is held.
  if (const BudgetAnswer b = online_budget_check(context); b != BudgetAnswer::GoOn) {
    return std::unexpected(reason_of_budget(b));
  }
  auto cert = path.empty() ? std::nullopt : x509::parse_certificate(path[0]);
  auto issuer = path.size() < 2 ? std::nullopt : x509::parse_certificate(path[1]);
  if (!cert || !issuer) return std::unexpected(RevocationUncheckedReason::NoEndpoint);
  const auto key = online_cert_key(cert->get(), std::span<const std::uint8_t>(path[1]));
  if (key) {
    if (auto held = context.cache->answer(*key, context.now())) return std::move(*held);
  }

  std::optional<std::string> ocsp_url = pades::cert_aia_urls(cert->get());
  if (ocsp_url && !is_http_url(*ocsp_url)) ocsp_url.reset();
  std::vector<std::string> crl_urls;
  for (auto& u : pades::cert_crl_urls(cert->get())) {
    if (is_http_url(u)) crl_urls.push_back(std::move(u));
  }
  if (!ocsp_url && crl_urls.empty()) return std::unexpected(RevocationUncheckedReason::NoEndpoint);

  FetchedMaterial material;
  const auto ask_ocsp = [&] { online_ocsp_query(context, ocsp_url, cert->get(), issuer->get(), deadline, material); };
  const auto ask_crls = [&] { online_crl_query(context, crl_urls, deadline, material); };
  if (crl_first) {
    ask_crls();
  } else {
    ask_ocsp();
  }
  bool settled = false;
  // The first source is judged alone, with no embedded data and an empty pool. With crl_first set
  // and a current CRL that gives Good, settled is true and no OCSP request is sent.
  if (!material.empty()) {
    settled = online_response_evaluate(path, {}, {}, material, reference_time, context.now_unix, {}).usable;
  }
  if (!settled) {
    if (crl_first) {
      ask_ocsp();
    } else {
      ask_crls();
    }
  }

  if (material.empty()) {
    // The order sets which reason is reported: a stopped run first, then a body that held nothing
    // usable, then the worst failure. A passed deadline alone shows up as NoResponse, because this
    // check does not see the deadline. OCSP ending Offline and the CRL query ending NoResponse
    // also gives NoResponse.
    if (const BudgetAnswer b = online_budget_check(context); b != BudgetAnswer::GoOn) {
      return std::unexpected(reason_of_budget(b));
    }
    if (material.got_response) return std::unexpected(RevocationUncheckedReason::UnverifiedResponse);
    // Reached when no query got as far as a fetch, for instance when the OCSP request could not be
    // built and there is no CRL address.
    if (!material.worst_failure) return std::unexpected(RevocationUncheckedReason::NoEndpoint);
    switch (*material.worst_failure) {
      case FetchFailure::HostNotAllowed: return std::unexpected(RevocationUncheckedReason::HostNotAllowed);
      case FetchFailure::Offline: return std::unexpected(RevocationUncheckedReason::Offline);
      case FetchFailure::NoResponse:
      case FetchFailure::BadResponse: return std::unexpected(RevocationUncheckedReason::NoResponse);
    }
  }
  // Judged again because the second source may have added material. The cache gets the kept part,
  // while the caller gets everything gathered and can therefore still see what was set aside as
  // stale.
  const Evaluation evaluation = online_response_evaluate(path, {}, {}, material, reference_time, context.now_unix, {});
  if (evaluation.usable && key) context.cache->store(*key, evaluation.kept, context.now());
  return material;
}

std::string_view online_reason_name(RevocationUncheckedReason reason) { return online_reason_code_text(reason); }

}  // namespace dravik_qes_core::verify::online
