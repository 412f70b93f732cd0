// What signed content really is: its sniffed kind, whether that fits the declared content type, and whether it
// carries macros or embedded files; the findings go into the signature report as a record and warnings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "verify/compound_file.h"
#include "verify/file_kind.h"
#include "verify/report.h"

namespace dravik_qes_core::verify {

struct ContentInspection {
  ScanVerdict macro = ScanVerdict::Clean;
  std::optional<bool> pdfa3;  // only for PDF content
  ScanVerdict embedded = ScanVerdict::Clean;
  FileKind kind = FileKind::Unknown;
};

namespace declared {
struct NotApplicable {};
struct Absent {};
struct Declared {
  std::string value;
};
}  // namespace declared
using DeclaredContentType = std::variant<declared::NotApplicable, declared::Absent, declared::Declared>;

ContentInspection content_inspect(std::string_view content);
// Writes `content` and appends the warnings of this inspection to the report being built.
void mime_check(SignatureReport& report, const ContentInspection& inspection, const DeclaredContentType& declared);
std::optional<std::string> mime_normalize(std::string_view text);
std::optional<std::string> content_hints_media_type(const std::optional<std::string>& normalized,
                                                    std::string_view description);
FileKind text_kind_of(std::string_view bytes);
bool zip_has_content_types(const std::vector<std::string>& names);
// The declared value as shown: printable ASCII only, at most 100 characters, trimmed.
std::string declared_display_text(std::string_view declared);

}  // namespace dravik_qes_core::verify
