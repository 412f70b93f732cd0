// The record and bundle number layout of the one writer, and the canonical text that checksums cover.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "json/strict.h"
#include "json/write.h"

namespace dravik_qes_core::json {

// Floats with the shortest digits laid out as template records and bundles
// write them: fixed while the point falls within the first 16 digits (595.0,
// 0.00001), else "1e16", "1e-7", "1.234e33"; no "+", no leading exponent zeros.
std::string record_number_text(double v);

// The pretty and compact forms of write.h with record numbers.
std::expected<std::string, WriteError> dump_record_pretty(const Value& value);
std::expected<std::string, WriteError> dump_record_compact(const Value& value);

// The canonical text that checksums are taken over: compact, members of every
// object sorted by the bytes of their names, record numbers, strings escaped
// only where JSON requires it. A non-finite float is written as null.
std::string canonical_json(const Value& value);

// Receives canonical text piece by piece, in order.
using TextSink = std::function<void(std::string_view)>;

// The same canonical text handed to `sink` in pieces, never built whole: a
// digest over it need not hold a copy of megabytes of image data.
void canonical_json_to(const Value& value, const TextSink& sink);

// One string in the canonical form, quotation marks included.
void canonical_string_to(std::string_view text, const TextSink& sink);

}  // namespace dravik_qes_core::json
