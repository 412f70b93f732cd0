// Readers of the input that an appended revision needs: next numbers, field title, trailer texts, pages, the self-check baseline.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "incremental/document.h"
#include "incremental/pdf_value.h"

namespace dravik_qes_core::incremental {

// The highest object number a revision may start at, and the bound of its end.
inline constexpr std::uint32_t kMaxFirstObjectNumber = 8388607;
inline constexpr std::uint64_t kObjectNumberLimit = 8388608;
// How many references a value is followed through.
inline constexpr int kMaxReferenceHops = 7;

// Facts about the input before the new revision, for the post-sign self-check.
struct SelfCheckBaseline {
  std::vector<ObjectRef> input_fields;
  std::uint64_t input_len = 0;
  std::array<std::uint8_t, 32> input_sha256{};
  std::uint64_t prev_startxref = 0;
  ObjectRef root;
  std::optional<ObjectRef> acroform;
  std::uint32_t min_size = 0;
  bool operator==(const SelfCheckBaseline&) const = default;
};

// "Dravik_Signature_{n}" with n one above the largest number in use (1 when none).
// The counter saturates instead of wrapping, so it can never name an existing field again.
std::string signature_field_title(std::string_view input);
// The same, also above the numbers of `titles` (decoded field titles, see field_titles).
std::string signature_field_title(std::string_view input, const std::vector<std::string>& titles);
// The decoded /T of every field of the form, through /Kids.
std::vector<std::string> field_titles(const PdfDocument& doc);

std::expected<std::uint32_t, std::string> next_object_number(const PdfDocument& doc);
std::string trailer_id_text(const PdfDocument& doc, const std::array<std::uint8_t, 32>& input_sha256);
std::optional<std::string> trailer_info_text(const PdfDocument& doc);
std::expected<void, std::string> reserve_object_numbers(std::uint32_t first, std::uint32_t count);
std::expected<ObjectRef, std::string> page_object_ref(const PdfDocument& doc, std::uint64_t index);
std::expected<ObjectRef, std::string> page_required(const std::optional<ObjectRef>& page);

// Follows a value through at most 7 references; an error text on a deeper chain or an unreadable object.
std::expected<PdfValue, std::string> follow_references(const PdfDocument& doc, const PdfValue& value,
                                                       std::string_view key);

// The baseline without its SHA-256 (filled by the caller that hashes the input anyway).
std::expected<SelfCheckBaseline, std::string> revision_baseline_facts(std::string_view input,
                                                                      const PdfDocument& doc);
// The whole baseline.
std::expected<SelfCheckBaseline, std::string> revision_baseline(std::string_view input, const PdfDocument& doc);

}  // namespace dravik_qes_core::incremental
