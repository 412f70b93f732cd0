// The JSON messages of the verification child's frames. Writers put every key in its order, an absent
// optional value as null; readers take the keys in any order or the array of the values in that order, and
// refuse an unknown key, a repeated key and anything after the value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/cursor.h"
#include "verify/online/online_config.h"

namespace dravik_zozo_derez::verify_child {

namespace json = dravik_qes_core::json;
using dravik_qes_core::verify::online::OnlineConfig;

struct Request {
  bool has_original = false;            // a kind 3 frame follows the document
  std::optional<OnlineConfig> online;   // none: an offline run
  bool scan = false;                    // scan mode instead of verification

  bool operator==(const Request&) const = default;
};

struct FetchAsk {
  std::string url;
  std::optional<std::vector<std::uint8_t>> ocsp_request;  // DER, sent by POST; none: a CRL fetched by GET
  std::uint64_t timeout_ms = 0;

  bool operator==(const FetchAsk&) const = default;
};

struct ScanFacts {
  std::optional<std::uint64_t> pages;
  std::optional<std::string> title;
  std::optional<std::string> signing_blocked;  // a code that forbids signing, none when signing may go on
  // The signatures the document already holds (document timestamps not counted); none when the scan did not
  // look. Written only when known, so a reader from before it still reads the facts.
  std::optional<std::uint64_t> signatures;

  bool operator==(const ScanFacts&) const = default;
};

std::string serialize_request(const Request& request);
json::Read<Request> read_request(std::string_view text);

std::string serialize_fetch_ask(const FetchAsk& ask);
json::Read<FetchAsk> read_fetch_ask(std::string_view text);
// The milliseconds granted to one fetch: whole seconds × 1000 plus the sub-second part, saturating at the
// largest 64-bit value.
std::uint64_t fetch_timeout_ms(std::uint64_t seconds, std::uint32_t nanoseconds);

std::string serialize_scan_facts(const ScanFacts& facts);
json::Read<ScanFacts> parse_scan_facts(std::string_view text);
// The result of a scan-mode run: the frame must be kind 12 and its payload a valid ScanFacts; any failure is
// one without detail (the run gave no result).
std::optional<ScanFacts> read_scan_facts(std::uint8_t kind, std::string_view payload);

}  // namespace dravik_zozo_derez::verify_child
