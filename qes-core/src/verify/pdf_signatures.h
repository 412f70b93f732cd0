// Finding every signature of a PDF on its raw bytes: a /ByteRange whose gap is exactly one /Contents hex
// string, the value decoded, the first defect of the scan as a code, and what follows each signature.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravik_qes_core::verify {

// What follows a signature in the file.
enum class RevisionState : std::uint8_t {
  AtEnd = 0,          // the second range ends at the end of the file
  Covered = 1,        // a later signature or document timestamp covers this one
  ValidationData = 2, // only validation data was added after it
  Changed = 3,        // anything else follows it
};

struct PdfSignatureEntry {
  std::string contents;  // the decoded /Contents value, reserved zero bytes included
  std::string covered;   // filled and emptied by the document verification
  std::uint8_t digest_algorithm = 0;
  std::optional<std::string> covered_digest;
  std::uint64_t byte_range[4] = {0, 0, 0, 0};
  bool is_document_timestamp = false;
  RevisionState revision_state = RevisionState::AtEnd;
  // What its own later revision holds, up to the signature that covers it (`cover`, the index of the nearest
  // signature reaching further), or to the end of the file.
  RevisionState own_revision_state = RevisionState::AtEnd;
  std::optional<std::size_t> cover;
  // Where the signature dictionary lies (its "<<" and the end of its ">>"), for the revision comparison.
  std::uint64_t dict_start = 0;
};

// The first defect of a scan; each code carries the Turkish text of the report and the English engine text.
enum class SignatureScanError : std::uint8_t {
  ByteRangeUnreadable = 0,
  ByteRangeDuplicate = 1,
  ByteRangeNotAtStart = 2,
  GapNotContents = 3,
  ByteRangePastEnd = 4,
  ContentsUnreadable = 5,
  TooManySignatures = 6,
  ByteRangeMissing = 7,
  None = 255,
};
std::string_view signature_scan_error_tr(SignatureScanError code);
std::string_view signature_scan_error_en(SignatureScanError code);
// The report note: "Zozo yapısı bozuk, belge doğrulanamadı: {}." (code 6: its text alone).
std::string signature_scan_error_note(SignatureScanError code);

inline constexpr std::size_t kMaxPdfSignatures = 256;

struct SignatureScan {
  std::vector<PdfSignatureEntry> entries;
  SignatureScanError error = SignatureScanError::None;
};

SignatureScan pdf_collect_signatures(std::string_view file);
// The same signatures and scan error without the comparison of each signature's revision with the file's later
// ones (every entry's revision fields left as they start): for a caller that only counts or lists them.
SignatureScan pdf_list_signatures(std::string_view file);
// The covered bytes: [a, a+b) then [c, c+d). The ranges must lie inside the file.
std::string byte_range_slices(const PdfSignatureEntry& entry, std::string_view file);

// Scanning operations over raw bytes.
struct HexSpan {
  std::size_t open = 0;   // position of '<'
  std::size_t close = 0;  // position of '>'
};
std::vector<HexSpan> find_contents_hex(std::string_view bytes);
// The same from the positions of every "/Contents" in the bytes (pdf::NameIndex), for a caller that reads the
// file once for several names.
std::vector<HexSpan> contents_hex_at(std::string_view bytes, std::span<const std::size_t> contents_names);
// pdf_collect_signatures with the file's find_contents_hex already taken, for a caller that needs it too.
SignatureScan pdf_collect_signatures(std::string_view file, const std::vector<HexSpan>& contents_hex);
// The same with the file's find_byte_range_arrays taken too.
SignatureScan pdf_collect_signatures(std::string_view file, const std::vector<HexSpan>& contents_hex,
                                     const std::vector<std::size_t>& byte_range_arrays);
// For a file whose scan raised no code: why the first signature dictionary holding a /ByteRange key that
// names none of the signatures read (`read`, the scan's entries) yielded no signature, as one of the codes (its
// gap misses the hexadecimal /Contents, the value is no hexadecimal string, or the range is unusable); None
// when every such dictionary was read or repeats one that was. `spans` are the file's find_contents_hex.
SignatureScanError unread_signature_reason(std::string_view file, const std::vector<HexSpan>& spans,
                                           const std::vector<PdfSignatureEntry>& read = {});
// The same with the file's find_byte_range_arrays taken too.
SignatureScanError unread_signature_reason(std::string_view file, const std::vector<HexSpan>& spans,
                                           const std::vector<PdfSignatureEntry>& read,
                                           const std::vector<std::size_t>& byte_range_arrays);
// Where each whole-token "/ByteRange" key ends.
std::vector<std::size_t> find_byte_range_arrays(std::string_view bytes);
// The same from the positions of every "/ByteRange" in the bytes (pdf::NameIndex).
std::vector<std::size_t> byte_range_arrays_at(std::string_view bytes, std::span<const std::size_t> byte_range_names);

struct ByteRangeParse {
  enum class Kind : std::uint8_t { None, Error, Numbers };
  Kind kind = Kind::None;
  SignatureScanError code = SignatureScanError::None;
  std::uint64_t values[4] = {0, 0, 0, 0};
  std::uint64_t gap_start = 0;
};
ByteRangeParse parse_byte_range(std::string_view after_key);

struct EnclosingDictionary {
  std::string_view before;  // from "<<" up to the value's '<'
  std::string_view after;   // from the value's '>' up to the end of ">>"
  bool complete = false;
  std::size_t start = 0;
};
EnclosingDictionary enclosing_dictionary(std::string_view file, const std::vector<HexSpan>& spans, std::size_t index);
std::string blank_nested_values(std::string_view dict_text);
std::vector<std::string> find_key_names(std::string_view bytes, std::string_view key);
bool is_signature_dictionary(std::string_view blanked);

}  // namespace dravik_qes_core::verify
