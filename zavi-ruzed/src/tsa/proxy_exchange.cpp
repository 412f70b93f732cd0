/*
 * Gets a timestamp for a block of data through the product server and returns it as a DER
 * TimeStampResp. Control runs from the coroutine to a blocking job that sends the data's SHA-256
 * with the access token, then to the decoder, which maps status and JSON to bytes or a failure,
 * and last to the normaliser, which gives a bare token and a whole response the same outer form.
 * Each exchange creates its own client, so calls share no state here.
 */
#include "tsa/proxy_exchange.h"

#include "app_dirs/digest.h"
#include "asn1/der.h"
#include "auth/client/http_auth_client.h"
#include "json/strict.h"
#include "logging/log.h"
#include "net/http_client.h"
#include "pades/tsa.h"
#include "runtime/runtime.h"
#include "text/escape_log.h"
#include "util/base64.h"
#include "util/utf8.h"

namespace dravik_zozo_derez::tsa {

namespace der = dravik_qes_core::asn1::der;
namespace net = dravik_qes_core::net;

namespace {

constexpr std::string_view kMalformedText = "Zaman damgası yanıtı çözümlenemedi. Lütfen tekrar deneyin.";

// The code is kept as a view, so pass a string literal or something that outlives the failure; the
// text is copied.
TsaFailure failure(std::string_view code, std::string_view text) { return TsaFailure{code, std::string(text)}; }

TsaFailure malformed() { return failure("TSA_MALFORMED", kMalformedText); }
TsaFailure unreachable() { return failure("TSA_UNAVAILABLE", "Zaman damgası sunucusuna ulaşılamadı."); }

// The first `max` bytes of a UTF-8 text, cut before a character that would not fit.
std::string_view utf8_prefix(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  // Steps back while the first byte left out is a UTF-8 continuation byte (10xxxxxx). For the
  // bytes 61 C3 A9 and max 2, text[2] is A9, so cut drops to 1 and the result is 61 alone, not
  // half a character.
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

bool looks_like_html(std::string_view body) {
  // "<html", the shorter of the two markers, has 5 bytes.
  if (body.size() < 5) return false;
  // The copy is lowered for ASCII letters only, which is enough for the markers. They must stand
  // at the very start: leading white space makes the test fail.
  std::string head(utf8_prefix(body, 200));
  for (char& c : head) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return head.starts_with("<!doctype html") || head.starts_with("<html");
}

}  // namespace

std::string tsa_proxy_url(std::string_view origin) {
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  return std::string(origin) + "/api/v2/auth/rfc3161";
}

std::optional<Der> tsa_proxy_normalise(std::span<const std::uint8_t> bytes) {
  // Tells the two accepted forms apart by the first element inside the outer SEQUENCE: an OBJECT
  // IDENTIFIER (0x06) opens a ContentInfo, a SEQUENCE (0x30) opens a TimeStampResp with its
  // status.
  auto outer = der::read_element(bytes.data(), bytes.size());
  if (!outer || outer->tag != 0x30) return std::nullopt;
  const auto content = bytes.subspan(outer->header_len, outer->content_len);
  auto first = der::read_element(content.data(), content.size());
  if (!first) return std::nullopt;
  std::span<const std::uint8_t> token;
  // Declared outside the branches because token is a view into it and is read again when the body
  // is built.
  dravik_qes_core::pades::TsaBytes granted;
  if (first->tag == 0x06) {
    token = bytes;
  } else if (first->tag == 0x30) {
    // A whole TimeStampResp, nothing after it: its token when granted (0) or granted with modifications (1).
    if (outer->header_len + outer->content_len != bytes.size()) return std::nullopt;
    auto t = dravik_qes_core::pades::parse_tsr(bytes);
    if (!t) return std::nullopt;
    granted = std::move(*t);
    token = granted;
  } else {
    return std::nullopt;
  }
  // A PKIStatusInfo holding INTEGER 0, granted. A reply granted with modifications (1) therefore
  // also leaves here as 0. With a 100-byte token the body is 105 bytes and the result 107, two of
  // them the new outer header.
  der::Bytes body = {0x30, 0x03, 0x02, 0x01, 0x00};
  body.insert(body.end(), token.begin(), token.end());
  return der::tlv(0x30, body);
}

std::expected<Der, TsaFailure> tsa_proxy_decode(std::uint16_t status, std::string_view body) {
  if (status == 200) {
    // Each missing or wrongly typed level ends in the same TSA_MALFORMED; an empty token is tested
    // separately because it has its own text.
    auto v = dravik_qes_core::json::parse_strict(body);
    if (!v || !v->is_object()) return std::unexpected(malformed());
    auto data = v->find("data");
    if (data == v->end() || !data->is_object()) return std::unexpected(malformed());
    auto token = data->find("timestamp_token_base64");
    if (token == data->end() || !token->is_string()) return std::unexpected(malformed());
    auto bytes = dravik_qes_core::util::base64_decode(token->get_ref<const std::string&>());
    if (!bytes) return std::unexpected(malformed());
    if (bytes->empty()) {
      return std::unexpected(failure("TSA_MALFORMED", "Zaman damgası yanıtı boş döndü. Lütfen tekrar deneyin."));
    }
    auto resp = tsa_proxy_normalise(*bytes);
    if (!resp) return std::unexpected(malformed());
    return std::move(*resp);
  }
  // Comes before the status rules, so a 403 that carries an HTML page is TSA_BLOCKED and not
  // TSA_UNAUTHORIZED. A 200 with HTML never gets here: it fails as JSON above.
  if (looks_like_html(body)) {
    return std::unexpected(failure("TSA_BLOCKED", "Zaman damgası isteği ağ güvenlik denetimine takıldı."));
  }
  if (status == 401 || status == 403) return std::unexpected(failure("TSA_UNAUTHORIZED", "Oturum doğrulanamadı."));
  if (status == 429) {
    return std::unexpected(failure("TSA_RATE_LIMITED", "Çok sık zaman damgası istendi; birazdan tekrar deneyin."));
  }
  return std::unexpected(unreachable());
}

std::expected<Der, TsaFailure> tsa_proxy_exchange_blocking(const ProxyEndpoint& endpoint, std::string_view access_token,
                                                           std::span<const std::uint8_t> data) {
  net::ClientSettings settings;
  settings.user_agent = auth::client::auth_user_agent();
  settings.timeout = kProxyTimeout;
  settings.ca_file = endpoint.ca_file;
  auto client = net::HttpClient::create(std::move(settings));
  if (!client) return std::unexpected(failure("TSA_UNAVAILABLE", "Zaman damgası istemcisi başlatılamadı."));
  net::Request request;
  request.method = "POST";
  request.url = tsa_proxy_url(endpoint.origin);
  // Must stay the first header: the clearing after the send addresses it as headers[0].
  request.headers.push_back({"Authorization", "Bearer " + std::string(access_token)});
  request.headers.push_back({"Content-Type", "application/json"});
  // Plain concatenation is enough for valid JSON, since a hex digest has no character that needs
  // escaping.
  request.body = R"({"hash":")" + dravik_qes_core::app_dirs::sha256_hex(data) + "\"}";
  auto response = client->send(request);
  // The header holds the token: its storage is cleared as soon as it is sent.
  std::fill(request.headers[0].value.begin(), request.headers[0].value.end(), '\0');
  if (!response) {
    dravik_qes_core::logging::warn(kProxyLogTarget, "rfc3161 proxy unreachable: {}", response.error().message);
    return std::unexpected(unreachable());
  }
  auto raw = net::read_body_capped(*response);
  // A body that could not be read counts as empty: a 200 then becomes TSA_MALFORMED, while other
  // statuses keep their own meaning.
  const std::string text = dravik_qes_core::util::utf8_lossy(raw ? std::string_view(*raw) : std::string_view());
  auto result = tsa_proxy_decode(response->status, text);
  if (!result) {
    dravik_qes_core::logging::warn(kProxyLogTarget, "rfc3161 proxy reddetti: http={} kod={} anahtar_uzunluk={} gövde={}",
                                   response->status, result.error().code, access_token.size(),
                                   dravik_qes_core::text::escape_log_text(text, 200));
  }
  return result;
}

asio::awaitable<std::expected<Der, TsaFailure>> tsa_proxy_fetch(runtime::Runtime& rt, ProxyEndpoint endpoint,
                                                                std::string access_token, std::vector<std::uint8_t> data) {
  // The job owns endpoint, token and data, so the blocking thread does not depend on the caller's
  // objects. It is mutable because it overwrites its token with zeros after the exchange.
  auto job = [endpoint = std::move(endpoint), token = std::move(access_token), data = std::move(data)]() mutable {
    auto result = tsa_proxy_exchange_blocking(endpoint, token, data);
    std::fill(token.begin(), token.end(), '\0');
    return result;
  };
  auto outcome = co_await runtime::spawn_blocking(rt, std::move(job));
  // Two layers of result: the outer one is empty when the job itself failed, which is reported as
  // an unreachable server; the inner one is the exchange's own result.
  if (!outcome) co_return std::unexpected(unreachable());
  co_return std::move(*outcome);
}

}  // namespace dravik_zozo_derez::tsa
