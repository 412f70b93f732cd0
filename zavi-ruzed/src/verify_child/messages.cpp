/*
 * Turns the request, fetch and scan records into one JSON object text each and reads them back.
 * The writers emit their keys by hand, while each reader gives read_message a table of field names
 * and a callback that stores one field by its index in that table. The table, the switch in the
 * callback and the order of keys in the writer therefore have to change together. A failed read
 * hands its error up unchanged, except in read_scan_facts, which drops it.
 */
#include "verify_child/messages.h"

#include <limits>

#include "json/record_read.h"
#include "json/text_writer.h"
#include "verify_child/frame.h"

namespace dravik_zozo_derez::verify_child {
namespace {

json::Read<json::Held> hold(json::Cursor& c) { return c.hold(); }

json::Read<bool> read_bool(json::Cursor& c) {
  auto held = hold(c);
  if (!held) return std::unexpected(std::move(held.error()));
  return json::held_bool(*held);
}

// Keeps two kinds of emptiness apart: null is a successful read holding an empty optional, while a
// value of the wrong type is an error in the outer result.
json::Read<std::optional<std::string>> read_optional_string(json::Cursor& c) {
  auto held = hold(c);
  if (!held) return std::unexpected(std::move(held.error()));
  if (held->value.is_null()) return std::optional<std::string>();
  // The null test has to stand before this step, which moves the held value away and accepts
  // nothing but a string.
  auto text = json::held_string(std::move(*held), "a string or null");
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

json::Read<std::optional<std::uint64_t>> read_optional_u64(json::Cursor& c) {
  auto held = hold(c);
  if (!held) return std::unexpected(std::move(held.error()));
  if (held->value.is_null()) return std::optional<std::uint64_t>();
  auto n = json::held_u64(*held);
  if (!n) return std::unexpected(std::move(n.error()));
  return std::optional<std::uint64_t>(*n);
}

// Looks at the next token without taking it, because a list is read element by element from the
// cursor and not from one held value.
json::Read<std::optional<std::vector<std::uint8_t>>> read_optional_bytes(json::Cursor& c) {
  auto token = c.peek();
  if (!token) return std::unexpected(std::move(token.error()));
  if (*token == json::Token::Null) {
    // The peek left the null in place, so it has to be consumed here; otherwise the cursor would
    // still stand on it when the next field is read.
    if (auto skipped = c.skip(); !skipped) return std::unexpected(std::move(skipped.error()));
    return std::optional<std::vector<std::uint8_t>>();
  }
  auto bytes = json::read_list<std::uint8_t>(c, [](json::Cursor& cur) -> json::Read<std::uint8_t> {
    auto held = cur.hold();
    if (!held) return std::unexpected(std::move(held.error()));
    auto n = json::held_u64(*held);
    if (!n) return std::unexpected(std::move(n.error()));
    // The range is tested before the narrowing cast, which would wrap otherwise: 256 would turn
    // into 0 without an error. The error keeps the offset of the offending element.
    if (*n > 255) return std::unexpected(json::ReadError{"invalid value: integer `" + std::to_string(*n) + "`, expected u8", {}, held->offset});
    return static_cast<std::uint8_t>(*n);
  });
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::optional<std::vector<std::uint8_t>>(std::move(*bytes));
}

// Reads one whole message text: the record and nothing after it.
template <class T, class ReadFields>
json::Read<T> read_message(std::string_view text, const json::RecordShape& shape, ReadFields&& fields) {
  json::Cursor c(text);
  // Starts from the defaults of T, so an optional field that the text leaves out keeps its member
  // initializer.
  T out;
  auto read = json::read_record(c, shape, [&out, &fields](std::size_t i, json::Cursor& cur) { return fields(out, i, cur); });
  if (!read) return std::unexpected(std::move(read.error()));
  // The end is checked after the record has been read, so a text with a well-formed record and
  // trailing content fails as a whole and the filled record is discarded.
  if (auto end = c.finish(); !end) return std::unexpected(std::move(end.error()));
  return out;
}

void optional_string_entry(json::TextWriter& w, std::string_view key, const std::optional<std::string>& text) {
  w.key(key);
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

}  // namespace

// The optional online configuration is handed over whole, present or not, so
// serialize_online_config has to write exactly one value after the key in both cases.
std::string serialize_request(const Request& request) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("has_original");
  w.boolean(request.has_original);
  w.key("online");
  dravik_qes_core::verify::online::serialize_online_config(w, request.online);
  w.key("scan");
  w.boolean(request.scan);
  w.end_object();
  return out;
}

json::Read<Request> read_request(std::string_view text) {
  static constexpr std::string_view kFields[] = {"has_original", "online", "scan"};
  static constexpr std::string_view kOptional[] = {"online", "scan"};
  // Only has_original must be present in an object. Without the other two keys the Request stays
  // an offline run with scan false.
  return read_message<Request>(
      text, {.name = "Request", .fields = kFields, .optional = kOptional, .refuse_unknown = true, .array_min = 2},
      [](Request& r, std::size_t i, json::Cursor& c) -> json::Read<void> {
        switch (i) {
          case 0: return json::store(r.has_original, read_bool(c));
          case 1: return json::store(r.online, dravik_qes_core::verify::online::deserialize_online_config(c));
          default: return json::store(r.scan, read_bool(c));
        }
      });
}

std::string serialize_fetch_ask(const FetchAsk& ask) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("url");
  w.string(ask.url);
  w.key("ocsp_request");
  if (ask.ocsp_request) {
    w.begin_array();
    // Each byte becomes one decimal array element: the bytes 0x30 0x03 are written as 48 and 3.
    // read_optional_bytes is the counterpart and refuses elements above 255.
    for (std::uint8_t b : *ask.ocsp_request) w.unsigned_number(b);
    w.end_array();
  } else {
    w.null();
  }
  w.key("timeout_ms");
  w.unsigned_number(ask.timeout_ms);
  w.end_object();
  return out;
}

json::Read<FetchAsk> read_fetch_ask(std::string_view text) {
  static constexpr std::string_view kFields[] = {"url", "ocsp_request", "timeout_ms"};
  static constexpr std::string_view kOptional[] = {"ocsp_request"};
  // The url and timeout_ms keys are required; a missing ocsp_request reads like null and so asks
  // for a CRL.
  return read_message<FetchAsk>(
      text, {.name = "FetchAsk", .fields = kFields, .optional = kOptional, .refuse_unknown = true},
      [](FetchAsk& a, std::size_t i, json::Cursor& c) -> json::Read<void> {
        switch (i) {
          case 0: {
            auto held = c.hold();
            if (!held) return std::unexpected(std::move(held.error()));
            return json::store(a.url, json::held_string(std::move(*held)));
          }
          case 1: return json::store(a.ocsp_request, read_optional_bytes(c));
          default: {
            auto held = c.hold();
            if (!held) return std::unexpected(std::move(held.error()));
            return json::store(a.timeout_ms, json::held_u64(*held));
          }
        }
      });
}

// The sub-second part is cut down to whole milliseconds, not rounded: 1 s and 999999 ns give 1000,
// 1 s and 500000000 ns give 1500.
std::uint64_t fetch_timeout_ms(std::uint64_t seconds, std::uint32_t nanoseconds) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t sub = nanoseconds / 1000000U;
  // Dividing the limit keeps the test itself from overflowing. With 18446744073709551 seconds, a
  // sub-second part of 615 ms still fits and gives exactly the largest value, while 616 ms
  // saturates.
  if (seconds > (kMax - sub) / 1000U) return kMax;
  return seconds * 1000U + sub;
}

std::string serialize_scan_facts(const ScanFacts& facts) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("pages");
  if (facts.pages) {
    w.unsigned_number(*facts.pages);
  } else {
    w.null();
  }
  optional_string_entry(w, "title", facts.title);
  optional_string_entry(w, "signing_blocked", facts.signing_blocked);
  // Unlike the three values above, an unknown count leaves out its key instead of writing null;
  // parse_scan_facts takes either form as none.
  if (facts.signatures) {
    w.key("signatures");
    w.unsigned_number(*facts.signatures);
  }
  w.end_object();
  return out;
}

json::Read<ScanFacts> parse_scan_facts(std::string_view text) {
  static constexpr std::string_view kFields[] = {"pages", "title", "signing_blocked", "signatures"};
  // The same table serves as fields and as optional fields, so an object lacking all the keys is
  // still valid and yields facts with nothing set.
  return read_message<ScanFacts>(
      text, {.name = "ScanFacts", .fields = kFields, .optional = kFields, .refuse_unknown = true, .array_min = 3},
      [](ScanFacts& f, std::size_t i, json::Cursor& c) -> json::Read<void> {
        switch (i) {
          case 0: return json::store(f.pages, read_optional_u64(c));
          case 1: return json::store(f.title, read_optional_string(c));
          case 2: return json::store(f.signing_blocked, read_optional_string(c));
          default: return json::store(f.signatures, read_optional_u64(c));
        }
      });
}

std::optional<ScanFacts> read_scan_facts(std::uint8_t kind, std::string_view payload) {
  // The kind is compared as a raw number, so a byte that matches no FrameKind is refused without
  // ever being cast to one, and the payload is not parsed.
  if (kind != static_cast<std::uint8_t>(FrameKind::ScanFacts)) return std::nullopt;
  auto facts = parse_scan_facts(payload);
  if (!facts) return std::nullopt;
  return std::move(*facts);
}

}  // namespace dravik_zozo_derez::verify_child
