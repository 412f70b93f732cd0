#include "appearance/logo_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "app_dirs/atomic_write.h"
#include "app_dirs/data_dir.h"
#include "app_dirs/digest.h"
#include "app_dirs/user_file.h"
#include "util/base64.h"
#include "util/png_header.h"

namespace dravik_qes_core::appearance {

namespace {

bool has_png_signature(std::string_view b) {
  return util::has_png_signature(std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
}

bool is_stored_name(const std::string& name) {
  if (name.size() != 68 || !name.ends_with(".png")) return false;
  for (std::size_t i = 0; i < 64; ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool png_exceeds_stamp(std::string_view png) {
  const auto size = util::png_pixel_size(png);
  return size && (size->width > kStampImageMaxSide || size->height > kStampImageMaxSide);
}

std::expected<std::string, std::string> store_signature_logo_in(const std::optional<std::filesystem::path>& data_dir,
                                                                std::string_view png_base64) {
  auto decoded = util::base64_decode(png_base64);
  if (!decoded) return std::unexpected(kLogoDecodeError);
  const std::string bytes(decoded->begin(), decoded->end());
  if (bytes.size() > kLogoMaxBytes) return std::unexpected(kLogoTooLarge);
  if (!has_png_signature(bytes)) return std::unexpected(kLogoNotPng);
  if (png_exceeds_stamp(bytes)) return std::unexpected(kLogoTooManyPixels);
  if (!data_dir) return std::unexpected(kLogoNoDataDir);
  std::filesystem::path logos = *data_dir / "logos";
  std::error_code ec;
  std::filesystem::create_directories(logos, ec);
  if (ec) return std::unexpected(kLogoSaveError);
  std::filesystem::path file = logos / (app_dirs::sha256_hex(bytes) + ".png");
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0) return file.string();
  // A temporary file beside the target, then a rename: no half-written logo
  // can ever stand under the final name.
  if (!app_dirs::write_atomic(file, bytes, 0644)) return std::unexpected(kLogoSaveError);
  return file.string();
}

std::expected<std::string, std::string> store_signature_logo(std::string_view png_base64) {
  return store_signature_logo_in(app_dirs::data_dir(), png_base64);
}

std::optional<std::string> stored_image_name(std::string_view image_ref) {
  auto slash = image_ref.rfind('/');
  std::string last(slash == std::string_view::npos ? image_ref : image_ref.substr(slash + 1));
  if (last.size() == 64) last += ".png";
  if (!is_stored_name(last)) return std::nullopt;
  return last;
}

namespace {

// One stored image file: a regular file (no link) of 8 to 4194304 bytes that
// starts with the PNG signature and announces no side above the stamp's need.
std::optional<std::string> read_stored_png(const std::filesystem::path& file) {
  auto bytes = app_dirs::read_user_file(file, {.max_bytes = kLogoMaxBytes, .no_follow = true});
  if (!bytes || bytes->size() < 8 || !has_png_signature(*bytes) || png_exceeds_stamp(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

std::optional<std::string> load_logo_png_in(const std::optional<std::filesystem::path>& data_dir,
                                            const std::optional<std::string>& image_ref) {
  if (!image_ref || !data_dir) return std::nullopt;
  // Both image stores name a file by its SHA-256, so only that name is taken
  // from the reference, whatever folder it names: the file is always read
  // from this data folder.
  auto name = stored_image_name(*image_ref);
  if (!name) return std::nullopt;
  if (auto bytes = read_stored_png(*data_dir / "assets" / *name)) return bytes;
  return read_stored_png(*data_dir / "logos" / *name);
}

std::optional<std::string> load_logo_png(const std::optional<std::string>& image_ref) {
  return load_logo_png_in(app_dirs::data_dir(), image_ref);
}

}  // namespace dravik_qes_core::appearance
