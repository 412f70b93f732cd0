// Making a certificate a trusted root of this computer: the checks before the user is asked, the
// confirmation text, the generated file name, and storing the file and its approval afterwards.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trust_store/root_info.h"

namespace dravik_zozo_derez::commands {

inline constexpr std::string_view kConfirmTitle = "Güvenilen kök eklensin mi?";
inline constexpr std::string_view kConfirmYes = "Evet, ekle";
inline constexpr std::string_view kConfirmNo = "Vazgeç";
inline constexpr std::string_view kConfirmClosedText = "Onay penceresi beklenmedik şekilde kapandı";
inline constexpr std::size_t kMaxRootFolderFiles = 64;

// The dialog body: digest, names, expiry, one "Dikkat: " line per warning at `now`, and the notice.
std::string root_confirm_text(std::span<const std::uint8_t> der, std::int64_t now);
std::string root_confirm_text(std::span<const std::uint8_t> der);

// The file-name stem of a subject common name: letters (L*) and decimal digits (Nd) of any script and
// " -._" kept, trimmed, blanks to "-", at most 60 characters; "kok-sertifika" when nothing is left.
std::string root_file_stem(std::string_view common_name);
// "<stem>-<first 8 hex digits of the SHA-256>.crt".
std::string root_file_name(std::span<const std::uint8_t> der);

// Fewer than 64 root files in the folder, or one of them already has `file_name`.
bool has_room_for_root(const std::filesystem::path& folder, std::string_view file_name);

// What trust_root_add stores, once its checks passed.
struct RootToAdd {
  std::filesystem::path folder;
  std::vector<std::uint8_t> der;
};
// Decodes and checks a page's certificate before any dialog; the Turkish refusal otherwise.
std::expected<RootToAdd, std::string> trust_root_add_check(std::string_view der_b64);
// Writes the file and its approval, logs and audits; the stored root's record or the Turkish failure.
std::expected<trust_store::TrustRootInfo, std::string> trust_root_add_store(const RootToAdd& root);

// What trust_root_approve approves, once its checks passed.
struct RootToApprove {
  std::filesystem::path folder;
  std::string file_name;
  std::vector<std::uint8_t> der;  // as the store read it (a PEM file's decoded certificate)
};
std::expected<RootToApprove, std::string> trust_root_approve_check(std::string_view file_name);
std::expected<RootToApprove, std::string> trust_root_approve_check_in(const std::filesystem::path& folder,
                                                                      std::string_view file_name);
std::expected<trust_store::TrustRootInfo, std::string> trust_root_approve_store(const RootToApprove& root);

}  // namespace dravik_zozo_derez::commands
