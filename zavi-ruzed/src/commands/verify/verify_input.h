// The size limits a file must meet before a verify command reads it, and the reading itself, with the
// Turkish texts the page shows unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dravik_zozo_derez::commands::verify {

inline constexpr std::string_view kPackageTooLarge = "Paket 50 MB sınırını aşıyor.";
inline constexpr std::string_view kUdfTooLarge = "UDF dosyası açılamayacak kadar büyük.";
inline constexpr std::string_view kXmlTooLarge = "XML belgesi bu araçla doğrulanamayacak kadar büyük.";
inline constexpr std::string_view kFileTooLarge = "Dosya çok büyük (en fazla 600 MB). Bu araçla doğrulanamaz.";
inline constexpr std::string_view kFileNotFound = "Dosya bulunamadı. Taşınmış veya silinmiş olabilir.";
inline constexpr std::string_view kFileAccessDenied = "Dosyaya erişim izni yok. Dosya izinlerini kontrol edin.";
inline constexpr std::string_view kFileUnreadable = "Dosya okunamadı. Lütfen tekrar deneyin.";

inline constexpr std::uint64_t kPackageLimit = 52428800;   // "eyp", "eyps"
inline constexpr std::uint64_t kUdfLimit = 20971520;       // "udf"
inline constexpr std::uint64_t kXmlLimit = 268435456;      // "xml"
inline constexpr std::uint64_t kGeneralLimit = 629145600;  // everything else

// The largest size a file with this path's extension may have, and the text for one that is larger.
struct InputLimit {
  std::uint64_t bytes = kGeneralLimit;
  std::string_view text = kFileTooLarge;
};
InputLimit verify_input_limit_for(const std::filesystem::path& path);

// Held against the size the file system reports (following links); a file whose metadata cannot be read
// passes, so that the read reports it. The failure text, or none.
std::optional<std::string> verify_input_limits(const std::filesystem::path& path);

// The limits, then the whole content. Only a regular file is read (a folder, a FIFO, a device or a socket is
// refused at once without blocking, with a text that names it and says what it is), and never more than its
// limit: a file that grew past it after the size test fails with the limit's text. The content goes into
// `buffer`'s memory (see read_bounded).
std::expected<std::string, std::string> read_verify_input(const std::filesystem::path& path, std::string buffer = {});

// The same read held against the general limit alone (the largest input the verification child accepts),
// whatever the extension: for the content a detached signature names, whose own kind's limit does not apply.
std::expected<std::string, std::string> read_signed_content(const std::filesystem::path& path);

}  // namespace dravik_zozo_derez::commands::verify
