// The signature logo store: PNG images kept once under their SHA-256 in the data folder's "logos", and read back confined to it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dravik_qes_core::appearance {

inline constexpr std::size_t kLogoMaxBytes = 4194304;
// The largest side a stamp's picture needs (the stamp itself is drawn at most 4096 px wide): a larger image would
// cost its decoded size in memory at every preview and signature, for nothing the stamp can show.
inline constexpr std::uint32_t kStampImageMaxSide = 4096;

inline constexpr const char* kLogoDecodeError = "Görsel çözümlenemedi.";
inline constexpr const char* kLogoTooLarge = "Görsel çok büyük. Daha küçük bir dosya seçin.";
inline constexpr const char* kLogoNotPng = "Görsel işlenemedi. Lütfen bir PNG veya JPG görsel seçin.";
inline constexpr const char* kLogoTooManyPixels =
    "Görsel çok büyük: kenarları en fazla 4096 piksel olabilir. Daha küçük bir görsel seçin.";
inline constexpr const char* kLogoNoDataDir = "Uygulama veri klasörü bulunamadı.";
inline constexpr const char* kLogoSaveError = "Görsel kaydedilemedi.";

// True when the bytes are a PNG whose header announces a side above kStampImageMaxSide (bytes without a readable
// header are not refused here: no reader decodes pixels from them).
bool png_exceeds_stamp(std::string_view png);

// The body of the command store_signature_logo: the stored file's path, or one
// of the Turkish texts above. The file is written atomically and never replaced.
std::expected<std::string, std::string> store_signature_logo(std::string_view png_base64);
// The same with the data folder given (the command passes data_dir()).
std::expected<std::string, std::string> store_signature_logo_in(const std::optional<std::filesystem::path>& data_dir,
                                                                std::string_view png_base64);

// The stored file name ("<64 hex>.png") that an image reference names by its
// last component, "<64 lower-case hex>.png" or "<64 lower-case hex>"; none otherwise.
std::optional<std::string> stored_image_name(std::string_view image_ref);

// The bytes of a stored image named by an image_ref: the logo store's path that
// the signing page keeps, or the id of a template image. Only the stored name
// is taken from it and read from this data folder's "assets", then "logos":
// a regular file (no link), 8 to 4194304 bytes starting with the PNG signature, whose
// header announces no side above kStampImageMaxSide.
std::optional<std::string> load_logo_png(const std::optional<std::string>& image_ref);
std::optional<std::string> load_logo_png_in(const std::optional<std::filesystem::path>& data_dir,
                                            const std::optional<std::string>& image_ref);

}  // namespace dravik_qes_core::appearance
