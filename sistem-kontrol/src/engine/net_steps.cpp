/*
 * Runs the network checks and turns each result into one row: a status, a sentence for the user, a
 * remedy where needed and a raw trace. The connection check resolves the domain and then tries its
 * addresses. The service check fetches two URLs and passes both results through one classifier,
 * which returns either a usable reply or a finished row; the clock is compared only once both
 * replies are usable. The update check goes by the status code alone. The bodies at the end supply
 * the run's targets and environment.
 */
#include "engine/net_steps.h"

#include <cstdio>
#include <cstdlib>

#include "engine/http_date.h"
#include "text/lower_root.h"

namespace dravik_sistem_kontrol::engine {

namespace {

using real::HttpReply;
using real::NetError;

constexpr std::string_view kArrow = " → ";
constexpr std::string_view kClockText =
    "Güvenli bağlantı kurulamadı: bilgisayarınızın tarihi ya da saati yanlış görünüyor.";
constexpr std::string_view kRedirectText =
    "Ağınız bağlantıyı başka bir sayfaya yönlendiriyor (giriş sayfası ya da proxy). Tarayıcıda bir sayfa açıp "
    "ağın giriş adımını tamamlayın.";

std::string arrow(std::string_view left, std::string_view right) {
  return std::string(left) + std::string(kArrow) + std::string(right);
}

StepOutcome with_raw(StepOutcome row, std::string raw) {
  row.raw = std::move(raw);
  return row;
}

bool contains(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

// Needed for the `Date` value, since the date parser trims nothing and refuses any surrounding
// blank.
std::string_view trim_white(std::string_view t) {
  auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!t.empty() && white(t.front())) t.remove_prefix(1);
  while (!t.empty() && white(t.back())) t.remove_suffix(1);
  return t;
}

}  // namespace

std::string_view net_error_word(NetError::Kind kind) {
  // Without a default label the compiler can warn about an unhandled new kind; the return after
  // the switch covers values outside the enumeration.
  switch (kind) {
    case NetError::Kind::Dns: return "dns";
    case NetError::Kind::Connect: return "bağlantı";
    case NetError::Kind::Tls: return "tls";
    case NetError::Kind::Timeout: return "zaman aşımı";
    case NetError::Kind::Other: return "diğer";
    case NetError::Kind::Blocked: return "engellendi";
  }
  return "diğer";
}

// A substring match also takes "application/problem+json" and types with a charset. A missing type
// counts as not JSON.
bool json_content_type(const HttpReply& reply) {
  return reply.content_type && contains(dravik_qes_core::text::lower_root(*reply.content_type), "json");
}

std::string content_type_debug(const std::optional<std::string>& content_type) {
  if (!content_type) return "None";
  std::string out = "Some(\"";
  // The unsigned type matters: as a negative `char`, a UTF-8 byte would fall under the `< 0x20`
  // test.
  for (unsigned char c : *content_type) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\")";
}

// A value means the reply is usable; the error side is a complete row that the caller can return
// as it is. Both kinds of service share the id `DravikApi`, so the raw text with its URL tells
// which one failed.
std::expected<HttpReply, StepOutcome> service_reply_row(const std::string& url,
                                                       const std::expected<HttpReply, NetError>& result,
                                                       ServiceKind kind, std::string_view web_domain) {
  const CheckItemId id = CheckItemId::DravikApi;
  const std::string domain(web_domain);
  if (!result) {
    const NetError& e = result.error();
    if (e.kind == NetError::Kind::Tls) {
      const std::string lower = dravik_qes_core::text::lower_root(e.text);
      // A wrong local clock makes a valid certificate look expired or not yet valid, so these
      // phrases in the error text point to the clock; other TLS errors point to the network.
      const bool clock = contains(lower, "expired") || contains(lower, "notvalidyet") ||
                         contains(lower, "not valid yet") || contains(lower, "not yet valid");
      StepOutcome row = clock ? outcome_fail(id, RemedyCode::SistemSaati, kClockText)
                              : outcome_fail(id, RemedyCode::AgEngeli,
                                             domain + " ile güvenli bağlantı kurulamadı. Ağınızdaki bir güvenlik "
                                                      "yazılımı ya da proxy bağlantıya müdahale ediyor olabilir.");
      return std::unexpected(with_raw(std::move(row), arrow(url, "tls")));
    }
    return std::unexpected(with_raw(outcome_fail(id, RemedyCode::AgEngeli, domain + "'a ulaşılamadı."),
                                    arrow(url, net_error_word(e.kind))));
  }
  const HttpReply& reply = *result;
  const std::string status = std::to_string(reply.status);
  const std::string http = "HTTP " + status;
  if (reply.status >= 500) {
    return std::unexpected(with_raw(
        outcome_fail(id, RemedyCode::SunucuYanitVermiyor, domain + " şu anda yanıt vermiyor (" + http + ")."),
        arrow(url, http)));
  }
  // Only a warning, because something did answer, though perhaps a filter in the network and not
  // the service.
  if (reply.status == 401 || reply.status == 403) {
    return std::unexpected(
        with_raw(outcome_warn(id, RemedyCode::AgEngeli,
                              domain + " bağlantısı ağınızda engellenmiş olabilir (" + http + ")."),
                 arrow(url, http)));
  }
  // The web site may redirect, so its reply is usable; for the API a redirect is taken as a login
  // page or proxy stepping in.
  if (reply.status >= 300 && reply.status <= 399) {
    if (kind == ServiceKind::WebSite) return reply;
    return std::unexpected(
        with_raw(outcome_fail(id, RemedyCode::AgEngeli, kRedirectText), arrow(url, http + " (yönlendirme)")));
  }
  // A login page can also answer 200 itself. The API therefore has to send JSON: 200 with
  // `text/html` fails, and its type goes into the raw text.
  if (reply.status >= 200 && reply.status <= 299) {
    if (kind == ServiceKind::WebSite || json_content_type(reply)) return reply;
    return std::unexpected(with_raw(outcome_fail(id, RemedyCode::AgEngeli, kRedirectText),
                                    arrow(url, http + " " + content_type_debug(reply.content_type))));
  }
  // Left over are codes below 200 and 4xx codes other than 401 and 403, such as 404.
  return std::unexpected(with_raw(
      outcome_warn(id, RemedyCode::SunucuYanitVermiyor, domain + " beklenmeyen bir yanıt verdi (" + http + ")."),
      arrow(url, http)));
}

StepOutcome internet_step(const CheckTargets& targets, const real::NetEnv& net) {
  const CheckItemId id = CheckItemId::Internet;
  const std::string& domain = targets.web_domain;
  const std::string unresolved = domain + " adresi çözümlenemedi. İnternet bağlantınızı kontrol edin.";
  auto found = net.resolve_host(domain, targets.port);
  if (!found) {
    return with_raw(outcome_fail(id, RemedyCode::InternetYok, unresolved),
                    arrow(domain, net_error_word(found.error().kind)));
  }
  // An empty list gets the same user text as a failed lookup; only the raw text differs.
  if (found->empty()) return with_raw(outcome_fail(id, RemedyCode::InternetYok, unresolved), arrow(domain, "adres yok"));
  std::string last_failure;
  // Tries at most three addresses, one after another, and stops at the first that connects. The
  // list is not empty here, so after the loop `last_failure` holds the last address tried.
  for (std::size_t i = 0; i < found->size() && i < 3; ++i) {
    const real::SocketAddress& address = (*found)[i];
    auto connected = net.connect_addr(address);
    if (connected) {
      return with_raw(outcome_pass(id, "İnternete ve " + domain + "'a ulaşılabiliyor."), address.text + " bağlandı");
    }
    last_failure = arrow(address.text, net_error_word(connected.error().kind));
  }
  return with_raw(outcome_fail(id, RemedyCode::AgEngeli,
                               domain + " adresi bulundu ama bağlantı kurulamadı. Ağınız bağlantıyı engelliyor olabilir."),
                  last_failure);
}

StepOutcome dravik_api_step(const CheckTargets& targets, const real::NetEnv& net, const real::ClockEnv& clock) {
  const CheckItemId id = CheckItemId::DravikApi;
  const std::string& domain = targets.web_domain;
  // Read before the requests, so the time they take counts towards the skew; the tolerance below
  // absorbs short delays.
  const real::UtcTime now = clock.now_utc();
  // Both URLs are fetched even if the first fails, so that the more severe row can be chosen.
  const auto web = service_reply_row(targets.web_root, net.http_get(targets.web_root), ServiceKind::WebSite, domain);
  const auto api = service_reply_row(targets.health_url, net.http_get(targets.health_url), ServiceKind::Api, domain);
  if (!web && !api) {
    // The more severe row; on equal severity the web site's.
    return api.error().status == StepStatus::Fail && web.error().status != StepStatus::Fail ? api.error()
                                                                                            : web.error();
  }
  if (!web) return web.error();
  if (!api) return api.error();
  const std::string raw = arrow(targets.web_root, "HTTP " + std::to_string(web->status)) + "; " +
                          arrow(targets.health_url, "HTTP " + std::to_string(api->status));
  const StepOutcome pass =
      with_raw(outcome_pass(id, domain + " ve " + domain + " hizmetleri yanıt veriyor."), raw);
  // The API's date is preferred and the web site's is the fallback. A missing or unreadable date
  // leaves the pass as it is.
  const std::optional<std::string>& date = api->date ? api->date : web->date;
  if (!date) return pass;
  const auto server = parse_imf_fixdate(trim_white(*date));
  if (!server) return pass;
  // Positive when the local clock is ahead; the text gives only the size of the difference.
  const auto skew = std::chrono::duration_cast<std::chrono::seconds>(now - *server).count();
  const auto absolute = skew < 0 ? -skew : skew;
  // Exactly 300 seconds still passes; 301 warns and shows 301 / 60 = 5 minutes.
  if (absolute <= 300) return pass;
  return with_raw(outcome_warn(id, RemedyCode::SistemSaati,
                               "Bilgisayarınızın saati " + domain + " saatinden " + std::to_string(absolute / 60) +
                                   " dakika farklı."),
                  raw);
}

StepOutcome update_step(const CheckTargets& targets, const real::NetEnv& net) {
  const CheckItemId id = CheckItemId::Update;
  const std::string& url = targets.update_url;
  auto result = net.http_get(url);
  // No reply at all is a failure, while an unexpected status further down is only a warning.
  if (!result) {
    return with_raw(outcome_fail(id, RemedyCode::GuncellemeSunucusuErisilemiyor, "Güncelleme sunucusuna ulaşılamadı."),
                    arrow(url, net_error_word(result.error().kind)));
  }
  const std::string http = "HTTP " + std::to_string(result->status);
  // 204 means nothing newer is offered and 200 that there is an update; the reply body is not
  // read.
  if (result->status == 204) return with_raw(outcome_pass(id, "Uygulamanız güncel."), arrow(url, http));
  if (result->status == 200) {
    return with_raw(outcome_warn(id, RemedyCode::GuncellemeVar, "Yeni bir sürüm yayında."), arrow(url, http));
  }
  return with_raw(outcome_warn(id, RemedyCode::GuncellemeSunucusuErisilemiyor,
                               "Güncelleme sunucusu şu an yanıt vermiyor (" + http + ")."),
                  arrow(url, http));
}

StepOutcome internet_body(StepContext& ctx) { return internet_step(ctx.targets, ctx.env.net()); }
StepOutcome dravik_api_body(StepContext& ctx) { return dravik_api_step(ctx.targets, ctx.env.net(), ctx.env.clock()); }
StepOutcome update_body(StepContext& ctx) { return update_step(ctx.targets, ctx.env.net()); }

}  // namespace dravik_sistem_kontrol::engine
