// The one verification entry: builds the context, recognises the input's format, hands it to that format's
// verifier and marks the trust that comes from roots the user added.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "verify/report.h"
#include "x509/cert_readers.h"

namespace dravik_qes_core::verify {

inline constexpr std::string_view kUnknownFormatNote =
    "Dosya biçimi tanınmadı. İmzalı bir PDF veya CAdES (.p7s/.p7m) dosyası seçin.";

// The note of a format whose verifier is not part of this version ("XML", "ASiC", ...).
std::string not_yet_verifiable_note(std::string_view format);

// Never fails; `now` is the validation time (verification never reads the clock).
VerifyReport verify_file_dispatch(std::span<const std::uint8_t> data,
                                  std::optional<std::span<const std::uint8_t>> detached_content,
                                  const std::vector<x509::Der>& extra_roots, std::int64_t now);

}  // namespace dravik_qes_core::verify
