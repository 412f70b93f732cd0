/*
 * Opens the update package with the desktop's default application. It does not check the package
 * or wait for the installation, so verification must come first.
 */
#include "update/installer.h"

#include "platform/shell/default_app.h"

namespace dravik_zozo_derez::update {

std::expected<void, std::string> SystemPackageInstaller::hand_over(const std::filesystem::path& package,
                                                                   const UpdateOffer&) {
  auto opened = dravik_platform::open_with_default_app(package);
  if (!opened) return std::unexpected("updater: the installer could not be started (" + opened.error() + ")");
  return {};
}

}  // namespace dravik_zozo_derez::update
