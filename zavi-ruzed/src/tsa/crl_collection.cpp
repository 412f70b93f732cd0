/*
 * Checks a timestamp token and gathers the CRLs named by its certificate chain. A call verifies
 * the token, lists the distribution points, then takes each CRL from the process-wide cache or
 * downloads it, and a failed URL is logged and passed over. note_download records each downloaded
 * body, either as a cached CRL or as a strike against its URL. Both tables share one mutex, which
 * is taken for the lookups and updates and released around the downloads.
 */
#include "tsa/crl_collection.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <openssl/x509.h>

#include "auth/session_manager.h"
#include "logging/log.h"
#include "pades/revocation_fetch.h"
#include "pades/tsa_verify.h"
#include "trust/anchors.h"
#include "trust/revocation_fetch.h"
#include "tsa/proxy_exchange.h"

namespace dravik_zozo_derez::tsa {

namespace pades = dravik_qes_core::pades;
namespace trust = dravik_qes_core::trust;
namespace logging = dravik_qes_core::logging;

using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::chrono::seconds kFetchBudget{30};
constexpr std::string_view kNoChain = "TSA chain did not verify or names no CRL distribution point";

// Usable while now is below expiry, in Unix seconds.
struct CachedCrl {
  Bytes der;
  std::int64_t expiry = 0;
};

// Bodies from one URL that were not CRLs, counted in a fixed window that opens with the first of
// them.
struct NonCrlCount {
  std::uint32_t count = 0;
  std::int64_t window_start = 0;
};

// Shared by every call of the process; never held during network access.
struct TsaCrlState {
  std::mutex mu;
  std::map<std::string, CachedCrl> cache;
  std::map<std::string, NonCrlCount> non_crl;
};

TsaCrlState& crl_state() {
  static TsaCrlState* state = new TsaCrlState();  // lives as long as the process; never torn down under a caller
  return *state;
}

// The distribution points of the path's certificates except the anchor: http(s) only, each once, at most six.
std::vector<std::string> distribution_points(const std::vector<Bytes>& path) {
  std::vector<std::string> kept;
  // The anchor is the last element, so a path of three has its first two certificates read.
  // Writing i + 1 < size rather than i < size - 1 keeps an empty path from wrapping round.
  for (std::size_t i = 0; i + 1 < path.size() && kept.size() < kMaxTsaCrlUrls; ++i) {
    // d2i_X509 advances the pointer it is given, so it gets a local one.
    const unsigned char* p = path[i].data();
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(path[i].size())),
                                                      X509_free);
    if (!cert) continue;
    for (std::string& url : pades::cert_crl_urls(cert.get())) {
      if (kept.size() >= kMaxTsaCrlUrls) break;
      if (!trust::is_http_url(url)) continue;
      if (std::find(kept.begin(), kept.end(), url) != kept.end()) continue;
      kept.push_back(std::move(url));
    }
  }
  return kept;
}

// Notes a downloaded body: a CRL is cached (when it states its next update) and clears the URL's count;
// anything else counts against the URL.
void note_download(TsaCrlState& state, const std::string& url, const Bytes& body, std::int64_t now) {
  std::lock_guard lock(state.mu);
  if (!pades::crl_parses(body)) {
    auto it = state.non_crl.find(url);
    if (it != state.non_crl.end()) {
      // With a window opened at 1000, bad bodies at 1000, 1200 and 1500 bring the count to 3, and
      // the URL is skipped until 1600. A bad body from then on opens a new window with a count of
      // 1.
      if (now < it->second.window_start + kNonCrlWindowSeconds) {
        it->second.count += 1;
      } else {
        it->second = NonCrlCount{1, now};
      }
    } else if (state.non_crl.size() < kNonCrlTrackedUrls) {
      state.non_crl.emplace(url, NonCrlCount{1, now});
    }
    return;
  }
  state.non_crl.erase(url);
  if (auto info = pades::parse_crl_any(body)) {
    // The earlier limit wins: at now = 1000, a next update of 5000 expires at 5000, while one of
    // 20000 expires at 15400.
    state.cache[url] = CachedCrl{std::move(info->der), std::min(info->next_update, now + kTsaCrlCacheSeconds)};
  }
}

}  // namespace

std::vector<Bytes> tsa_verify_with_crl(std::span<const std::uint8_t> token, std::span<const std::uint8_t> imprint,
                                       const std::optional<std::vector<Bytes>>& anchors) {
  return tsa_verify_with_crl(token, imprint, anchors, static_cast<std::int64_t>(std::time(nullptr)));
}

std::vector<Bytes> tsa_verify_with_crl(std::span<const std::uint8_t> token, std::span<const std::uint8_t> imprint,
                                       const std::optional<std::vector<Bytes>>& anchors, std::int64_t now) {
  // The input only points at the caller's imprint and anchors, so both must outlive the verify
  // call.
  pades::TsaCheckInput input;
  input.digest = imprint;
  input.anchors = anchors ? &*anchors : nullptr;
  input.now = now;
  auto checked = pades::tsa_response_verify(token, input);
  // Without caller anchors the engine tolerates a chain it cannot anchor; CRLs are collected only for a
  // chain that reached a trusted anchor.
  if (!checked || !checked->anchored) {
    logging::warn(kProxyLogTarget, "{}", kNoChain);
    return {};
  }
  const std::vector<std::string> urls = distribution_points(checked->chain);
  if (urls.empty()) {
    logging::warn(kProxyLogTarget, "{}", kNoChain);
    return {};
  }
  auto client = auth::SessionManager::blocking_http_client();
  if (!client) {
    logging::warn(kProxyLogTarget, "TSA CRL fetcher unavailable: {}", client.error());
    return {};
  }

  TsaCrlState& state = crl_state();
  std::vector<Bytes> out;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const std::string& url = urls[i];
    // The first URL is tried regardless. The budget is tested between URLs and does not interrupt
    // a running download, so a call can last longer than 30 s; once it is spent, even cached URLs
    // further on are skipped.
    if (i > 0 && std::chrono::steady_clock::now() - start >= kFetchBudget) {
      logging::warn(kTsaVerifyLogTarget, "TSA CRL fetch budget spent; {} URL(s) skipped", urls.size() - i);
      break;
    }
    Bytes bytes;
    bool cached = false;
    bool capped = false;
    {
      // The bytes are copied out because another thread may replace the entry once the lock is
      // released. Two threads that both miss may each download the same CRL, and the later one
      // overwrites the entry.
      std::lock_guard lock(state.mu);
      if (auto it = state.cache.find(url); it != state.cache.end() && now < it->second.expiry) {
        bytes = it->second.der;
        cached = true;
      } else if (auto n = state.non_crl.find(url);
                 n != state.non_crl.end() && n->second.count >= kNonCrlRetryCap &&
                 now < n->second.window_start + kNonCrlWindowSeconds) {
        capped = true;
      }
    }
    if (capped) {
      logging::warn(kProxyLogTarget, "zozo crl: CRL_NON_CRL_RETRY_CAP");
      const trust::RevocationFetchError error{trust::RevocationFetchError::Kind::Malformed, "CRL_NON_CRL_RETRY_CAP"};
      logging::warn(kTsaVerifyLogTarget, "TSA CRL fetch from {} failed: {}", url, error.debug());
      continue;
    }
    if (!cached) {
      // A download that fails outright does not count towards the retry cap; only a body that
      // arrives and is not a CRL does.
      auto body = trust::revocation_fetch_crl(*client, url);
      if (!body) {
        logging::warn(kTsaVerifyLogTarget, "TSA CRL fetch from {} failed: {}", url, body.error().debug());
        continue;
      }
      // Must come before the move, which empties body.
      note_download(state, url, *body, now);
      bytes = std::move(*body);
    }
    // Cached and fresh bytes both pass through here, so the returned list holds DER alone.
    auto der = trust::pem_to_der(bytes);
    if (der && pades::crl_parses(*der)) {
      out.push_back(std::move(*der));
    } else {
      logging::warn(kTsaVerifyLogTarget, "TSA CRL from {} did not parse as a CRL", url);
    }
  }
  return out;
}

}  // namespace dravik_zozo_derez::tsa
