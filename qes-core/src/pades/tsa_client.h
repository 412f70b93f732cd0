// HttpTsaRequester: RFC 3161 over one HTTP/1.1 POST to a time-stamping authority, plain or over verified TLS.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pades/tsa_requester.h"

namespace dravik_qes_core::pades {

class HttpTsaRequester final : public TsaRequester {
 public:
  enum class Scheme : std::uint8_t { Http, Https };

  std::string host;
  std::string path = "/";
  std::vector<Blob> anchors;
  std::chrono::milliseconds timeout{20000};  // connect, and each single write or read
  std::uint16_t port = 80;
  Scheme scheme = Scheme::Http;  // https is verified TLS, never sent in the clear
  std::optional<std::string> ca_file;  // PEM CA file that replaces the system store for the TLS check
  std::chrono::milliseconds overall{60000};  // the whole answer
  std::size_t answer_cap = 5242880;

  std::expected<Blob, TsaClientError> request(std::span<const std::uint8_t> tsq) override;
  bool use_nonce() const override { return true; }
  std::optional<std::vector<Blob>> trust_anchors() override { return anchors; }
  std::optional<std::vector<Blob>> tsa_crls() override { return std::nullopt; }
};

// The exchange of one request: the header block, the body, and the answer read as the status line says.
std::expected<TsaRequester::Blob, TsaClientError> tsa_http_post(const HttpTsaRequester& requester,
                                                                std::span<const std::uint8_t> body);

// The header block written before the body.
std::string tsa_http_header_block(std::string_view host, std::string_view path, std::size_t body_len);

// The body of a whole HTTP answer (status line, headers, body; chunked decoded), or the Transport text.
std::expected<TsaRequester::Blob, TsaClientError> tsa_http_answer_body(std::string_view answer);

// Chunked transfer coding decoded.
std::expected<TsaRequester::Blob, TsaClientError> tsa_dechunk(std::string_view body);

}  // namespace dravik_qes_core::pades
