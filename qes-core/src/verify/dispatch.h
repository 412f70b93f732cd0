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

// Names every kind the dispatch below verifies, so the hint never sends the user away from a format it takes.
inline constexpr std::string_view kUnknownFormatNote =
    "Dosya biçimi tanınmadı. İmzalı bir PDF, CAdES (.p7s/.p7m), XAdES (.xml), ASiC (.asice/.asics/.zip), "
    "e-Yazışma (.eyp) ya da UDF (.udf) dosyası veya bir e-Defter paketi (.zip) seçin.";
inline constexpr std::string_view kEmptyFileNote = "Dosya boş (0 bayt); içinde doğrulanacak bir imza yok.";

// The note of a format whose verifier is not part of this version ("XML", "ASiC", ...).
std::string not_yet_verifiable_note(std::string_view format);

// Never fails; `now` is the validation time (verification never reads the clock).
VerifyReport verify_file_dispatch(std::span<const std::uint8_t> data,
                                  std::optional<std::span<const std::uint8_t>> detached_content,
                                  const std::vector<x509::Der>& extra_roots, std::int64_t now);

}  // namespace dravik_qes_core::verify
