// The updater: asks the update server for a newer version, downloads the
// package with progress, and checks its signature against the configured key.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "update/minisign.h"
#include "update/semver.h"

namespace dravik_zozo_derez::update {

struct UpdaterConfig {
  // HTTPS address with the placeholders {{target}}, {{arch}} and {{current_version}}.
  std::string endpoint;
  // Base64 of the minisign public-key file.
  std::string pubkey;
  std::string current_version;
  std::string target = "linux";
  std::string arch;
  std::string user_agent;
  // Trust anchors for the update server in place of the system's (loopback tests).
  std::optional<std::string> ca_file;
  std::chrono::seconds timeout{30};
  // The whole package download, however slowly it moves.
  std::chrono::milliseconds download_limit{std::chrono::minutes(30)};
  std::size_t manifest_cap = 1024 * 1024;
  std::uint64_t package_cap = 512ull * 1024 * 1024;
  // Where packages are written; empty for the user's private temporary folder.
  std::filesystem::path download_dir;
};

struct UpdateOffer {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // YYYY-MM-DD of the publication time
  std::string url;
  std::string signature;            // Base64 of the minisign signature file
};

// Progress of a download: bytes so far and the announced length, if any.
using ProgressFn = std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;
// Asked while a download runs; true ends it.
using CancelFn = std::function<bool()>;

class Updater {
 public:
  // Fails when the key or the endpoint is unusable (English text).
  static std::expected<Updater, std::string> create(UpdaterConfig config);

  // One request to the endpoint: the offered update when it is newer than the
  // running version, none when nothing newer is offered (or status 204). An
  // offer whose signature names another version in its signed trusted comment
  // is an error.
  std::expected<std::optional<UpdateOffer>, std::string> check() const;

  // Downloads the package into a new private file, reporting every chunk, and
  // checks its signature; a package that does not verify is deleted, as is one
  // whose download ran past `download_limit` or was cancelled.
  std::expected<std::filesystem::path, std::string> download(const UpdateOffer& offer, const ProgressFn& progress,
                                                             const CancelFn& cancelled = {}) const;

  const UpdaterConfig& config() const { return config_; }
  std::string endpoint_url() const;

 private:
  Updater(UpdaterConfig config, MinisignKey key, SemVer current)
      : config_(std::move(config)), key_(key), current_(std::move(current)) {}
  UpdaterConfig config_;
  MinisignKey key_;
  SemVer current_;
};

// Reads a manifest body: the offer when its version is newer than `running`, none otherwise. The package of
// `platform_key` ("<target>-<arch>") is read, and required, only for a newer version.
std::expected<std::optional<UpdateOffer>, std::string> parse_manifest(std::string_view body,
                                                                      std::string_view platform_key,
                                                                      const SemVer& running);

// Trims Unicode white space; none when nothing is left.
std::optional<std::string> trimmed_notes(std::string_view text);

}  // namespace dravik_zozo_derez::update
