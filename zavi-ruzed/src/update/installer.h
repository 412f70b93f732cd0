// The hand-over of a verified update package to its installer.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "update/updater.h"

namespace dravik_zozo_derez::update {

class Installer {
 public:
  virtual ~Installer() = default;
  // Starts the installation of the verified package; ok when it was handed over.
  virtual std::expected<void, std::string> hand_over(const std::filesystem::path& package,
                                                     const UpdateOffer& offer) = 0;
};

// On Linux the package (a Debian package) is opened with the desktop's
// installer for its type, by path and never through a shell; the program then
// ends so that the installer can replace it.
class SystemPackageInstaller : public Installer {
 public:
  std::expected<void, std::string> hand_over(const std::filesystem::path& package, const UpdateOffer& offer) override;
};

}  // namespace dravik_zozo_derez::update
