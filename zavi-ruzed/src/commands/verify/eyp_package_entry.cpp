/*
 * Fetches one part of a package anew from disk, starting from a session token. The steps run in a
 * fixed order, and the first to fail ends the call with its text. The digest is computed over the
 * same buffer that is parsed afterwards, so a returned part comes from bytes whose SHA-256 equals
 * the session's, even if the file changes in between.
 */
#include "commands/verify/eyp_package_entry.h"

#include <openssl/sha.h>

#include <array>
#include <system_error>

#include "commands/verify/verify_input.h"
#include "verify/eyp/container.h"
#include "verify/eyp/reader.h"

namespace dravik_zozo_derez::commands::verify {
namespace {

namespace eyp = dravik_qes_core::verify::eyp;

// "ekler/a.pdf" gives "a.pdf"; a path without "/" comes back whole, and one ending in "/" gives an
// empty name.
std::string last_segment(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Presence decides, not content: a dosya_adi that is present but empty is still taken, and the
// path is not tried.
std::string attachment_name(const eyp::EypAttachment& a) {
  if (a.dosya_adi) return *a.dosya_adi;
  if (a.path) return last_segment(*a.path);
  return a.ad;
}

}  // namespace

std::expected<PackageEntry, std::string> package_entry_read(const EypSessions& sessions, std::string_view token,
                                                            std::string_view kind, std::uint64_t index) {
  // Only the path and the digest are taken from memory; everything else comes from the file as it is now.
  auto session = sessions.find(token);
  if (!session) return std::unexpected(std::string(kEypSessionMissingText));

  std::error_code ec;
  const auto size = std::filesystem::file_size(session->path, ec);
  // A failed size query is passed over here, since the read below reports its own error. A file of
  // exactly kPackageLimit bytes passes.
  if (!ec && size > kPackageLimit) return std::unexpected(std::string(kPackageTooLarge));

  auto bytes = read_verify_input(session->path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));

  std::array<std::uint8_t, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(), digest.data());
  if (digest != session->sha256) return std::unexpected(std::string(kEypPackageChangedText));

  eyp::EypRunBudget budget;
  auto package = eyp::verify_eyp_package(*bytes, false, budget);
  if (!package) return std::unexpected(std::move(package.error().message));

  // A letter without data still counts as found and gives empty bytes, while an attachment without
  // data falls through to the missing text.
  if (kind == kEypKindCoverLetter && index < package->ust_yazi.size()) {
    const auto& letter = package->ust_yazi[index];
    return PackageEntry{session->path, last_segment(letter.path), letter.data ? *letter.data : std::string()};
  }
  if (kind == kEypKindAttachment && index < package->ekler.size() && package->ekler[index].data) {
    const auto& attachment = package->ekler[index];
    return PackageEntry{session->path, attachment_name(attachment), *attachment.data};
  }
  return std::unexpected(std::string(kEypEntryMissingText));
}

}  // namespace dravik_zozo_derez::commands::verify
