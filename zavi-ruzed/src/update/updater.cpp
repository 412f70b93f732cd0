/*
 * Fetches a manifest over HTTPS, decides whether it offers something newer, and downloads the
 * package into a new file that is kept only if its signature verifies. An Updater exists only with
 * a parsed key, an https endpoint and a parsed running version, so the later steps need not check
 * these again. The manifest itself is unsigned, so the version it offers is tied to the one in the
 * signature's trusted comment, and the download tests this again before any transfer. Both
 * transfers share one request setup and stop through libcurl callbacks, whose sinks record the
 * reason that libcurl's own result code would not tell.
 */
#include "update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "json/strict.h"
#include "platform/secure_random.h"
#include "util/clock.h"
#include "util/hex.h"
#include "util/utf8.h"

namespace dravik_zozo_derez::update {
namespace {

using dravik_qes_core::json::Value;

bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

void replace_all(std::string& s, std::string_view what, std::string_view with) {
  // The search resumes behind the inserted text, so a replacement that contains the placeholder
  // cannot loop; `what` must not be empty, or the loop would never end.
  for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size())) {
    s.replace(pos, what.size(), with);
  }
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;

CurlPtr new_request(const UpdaterConfig& config, const std::string& url) {
  // Runs once per process, with concurrent first calls waiting for it. A failure is remembered
  // too, so every later request then gets null.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) return nullptr;
  CurlPtr curl(curl_easy_init());
  if (!curl) return nullptr;
  CURL* c = curl.get();
  // libcurl copies string options, so callers may pass a temporary such as the result of
  // endpoint_url().
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are followed, up to five, and this keeps each hop on https; the check of the first
  // address alone would not cover them.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // Keeps libcurl from using signals for its timeouts, which is needed when transfers run outside
  // the main thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(config.timeout.count()));
  if (!config.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, config.user_agent.c_str());
  if (config.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, config.ca_file->c_str());
  return curl;
}

std::string curl_error(CURLcode code, const char* detail) {
  // The error buffer stays empty when libcurl has nothing specific to say; the general text for
  // the code then stands in.
  std::string text = detail && *detail ? detail : curl_easy_strerror(code);
  return "updater: " + text;
}

struct BodySink {
  std::string body;
  std::size_t cap = 0;
  bool too_large = false;
};

size_t collect_body(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t len = size * n;
  // The cap is tested before appending, so the body never grows past it. With a cap of 1048576 and
  // 1040000 bytes held, a chunk of 16384 is refused.
  if (sink->body.size() + len > sink->cap) {
    sink->too_large = true;
    // Returning fewer bytes than were offered makes libcurl abort with a write error; the flag
    // lets the caller name the real cause.
    return 0;
  }
  sink->body.append(data, len);
  return len;
}

// Borrows the handle, the descriptor and the progress function; the download owns them and must
// keep them alive until the transfer ends.
struct FileSink {
  CURL* curl = nullptr;
  int fd = -1;
  std::uint64_t written = 0;
  std::uint64_t cap = 0;
  const ProgressFn* progress = nullptr;
  bool too_large = false;
  bool write_failed = false;
};

size_t write_package(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  const size_t len = size * n;
  if (sink->written + len > sink->cap) {
    sink->too_large = true;
    return 0;
  }
  size_t done = 0;
  // write() may take only part of the chunk, so the rest is offered again from where it stopped.
  while (done < len) {
    ssize_t w = ::write(sink->fd, data + done, len - done);
    if (w < 0) {
      // A signal that interrupts the write is no failure; the same bytes are tried again.
      if (errno == EINTR) continue;
      sink->write_failed = true;
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  sink->written = sink->written + len < sink->written ? UINT64_MAX : sink->written + len;
  if (sink->progress && *sink->progress) {
    curl_off_t length = -1;
    curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> total;
    // libcurl gives -1 when the length is unknown, which is passed on as no total.
    if (length >= 0) total = static_cast<std::uint64_t>(length);
    (*sink->progress)(sink->written, total);
  }
  return len;
}

// The user's private folder for downloads: under XDG_RUNTIME_DIR when set,
// else in the system temp folder with the user id in its name; mode 0700 and
// owned by the user, or it is not used.
std::expected<std::filesystem::path, std::string> private_download_dir() {
  std::filesystem::path base;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path dir;
  // Only an absolute path is accepted; an unset, empty or relative value leads to the folder under
  // /tmp.
  if (runtime && runtime[0] == '/') {
    dir = std::filesystem::path(runtime) / "dravik-guncelleme";
  } else {
    dir = std::filesystem::path("/tmp") / ("dravik-guncelleme-" + std::to_string(::getuid()));
  }
  // An existing folder is normal from the second download on, so EEXIST passes here and the checks
  // below decide whether it may be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(std::string("updater: cannot create the download folder"));
  }
  struct stat st{};
  // lstat does not follow a symbolic link, so a link in the folder's place is refused. The mask
  // 077 covers the rights of group and others: 0700 passes, 0755 leaves 055 and is refused.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return std::unexpected(std::string("updater: the download folder is not private"));
  }
  return dir;
}

// The manifest is not signed, the package's trusted comment is: the version it names must be the one offered,
// so an old signed package is never offered or installed under a newer number. The comment's own signature is
// checked by the caller, or by the package's verification after the download.
std::expected<MinisignSignature, std::string> bound_signature(const UpdateOffer& offer) {
  auto signature = parse_signature(offer.signature);
  if (!signature) return std::unexpected(signature.error());
  const auto version = trusted_comment_version(*signature);
  if (!version) return std::unexpected(std::string("updater: the signed trusted comment names no version"));
  // Compares the exact text, not precedence: "1.2.0+a" and "1.2.0+b" rank equal but do not match
  // here.
  if (*version != offer.version) {
    return std::unexpected("updater: the offered version " + offer.version + " is not the signed version " + *version);
  }
  return signature;
}

struct DownloadWatch {
  const CancelFn* cancelled = nullptr;
  bool stopped = false;
};

// Ends the transfer as soon as the caller cancels it.
int watch_download(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* watch = static_cast<DownloadWatch*>(user);
  // Both the pointer and the function behind it may be empty, as the download's default argument
  // is an empty function; either means that nothing can cancel.
  if (watch->cancelled && *watch->cancelled && (*watch->cancelled)()) {
    watch->stopped = true;
    // Any value other than zero makes libcurl abort the transfer; `stopped` marks it as the
    // caller's wish.
    return 1;
  }
  return 0;
}

}  // namespace

std::optional<std::string> trimmed_notes(std::string_view text) {
  // Works on whole code points, because spaces such as U+3000 take several bytes in UTF-8 and
  // trimming bytes could split a character. Invalid input is decoded lossily instead of failing.
  std::u32string cps = dravik_qes_core::util::utf8_decode_lossy(text);
  std::size_t b = 0, e = cps.size();
  while (b < e && unicode_space(cps[b])) ++b;
  while (e > b && unicode_space(cps[e - 1])) --e;
  if (b == e) return std::nullopt;
  return dravik_qes_core::util::utf8_encode(std::u32string_view(cps).substr(b, e - b));
}

std::expected<std::optional<UpdateOffer>, std::string> parse_manifest(std::string_view body,
                                                                      std::string_view platform_key,
                                                                      const SemVer& running) {
  auto parsed = dravik_qes_core::json::parse_strict(body);
  if (!parsed) return std::unexpected("updater: the manifest is not valid JSON (" + parsed.error().message + ")");
  const Value& m = *parsed;
  if (!m.is_object()) return std::unexpected(std::string("updater: the manifest is not an object"));
  UpdateOffer offer;
  auto version = m.find("version");
  // Parsing succeeds here before anything else uses the version, which allows the unchecked
  // dereference in the comparison below and keeps odd characters out of the package's file name.
  if (version == m.end() || !version->is_string() || !parse_semver(version->get_ref<const std::string&>())) {
    return std::unexpected(std::string("updater: the manifest has no valid version"));
  }
  offer.version = version->get<std::string>();
  // Only a version newer than the running one is an update; what the manifest lists for it does not matter
  // otherwise, this platform's entry included.
  if (compare(*parse_semver(offer.version), running) != std::strong_ordering::greater) return std::nullopt;
  // Null counts as missing, any other type than text is an error, and notes made only of white
  // space become none.
  if (auto notes = m.find("notes"); notes != m.end() && !notes->is_null()) {
    if (!notes->is_string()) return std::unexpected(std::string("updater: the manifest's notes are not text"));
    offer.notes = trimmed_notes(notes->get_ref<const std::string&>());
  }
  if (auto date = m.find("pub_date"); date != m.end() && !date->is_null()) {
    if (!date->is_string() || !dravik_qes_core::util::parse_rfc3339(date->get_ref<const std::string&>())) {
      return std::unexpected(std::string("updater: the manifest's pub_date is not an RFC 3339 time"));
    }
    // The calendar date as written, in the time's own offset.
    offer.date = date->get<std::string>().substr(0, 10);
  }
  // Two manifest forms are read: with "platforms", the entry under this platform's key; without
  // it, the address and signature at the top level.
  const Value* entry = nullptr;
  if (auto platforms = m.find("platforms"); platforms != m.end()) {
    if (!platforms->is_object()) return std::unexpected(std::string("updater: the manifest's platforms are not an object"));
    auto p = platforms->find(platform_key);
    if (p == platforms->end() || !p->is_object()) {
      return std::unexpected("updater: the manifest offers nothing for " + std::string(platform_key));
    }
    entry = &*p;
  } else {
    entry = &m;
  }
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string()) {
    return std::unexpected(std::string("updater: the manifest has no package address and signature"));
  }
  offer.url = url->get<std::string>();
  offer.signature = signature->get<std::string>();
  // The protocol limit in new_request would stop another scheme as well, but refusing it here
  // gives a clear error before the update is offered.
  if (!offer.url.starts_with("https://")) {
    return std::unexpected(std::string("updater: the package address is not an https address"));
  }
  return std::optional<UpdateOffer>(std::move(offer));
}

std::expected<Updater, std::string> Updater::create(UpdaterConfig config) {
  auto key = parse_public_key(config.pubkey);
  if (!key) return std::unexpected(key.error());
  if (!config.endpoint.starts_with("https://")) {
    return std::unexpected(std::string("updater: the update endpoint is not an https address"));
  }
  auto current = parse_semver(config.current_version);
  if (!current) return std::unexpected(std::string("updater: the running version is not a semantic version"));
  // The key and version are parsed once and kept beside the settings, so the constructor is
  // private and this is the way to get an Updater.
  return Updater(std::move(config), *key, std::move(*current));
}

std::string Updater::endpoint_url() const {
  std::string url = config_.endpoint;
  replace_all(url, "{{target}}", config_.target);
  replace_all(url, "{{arch}}", config_.arch);
  replace_all(url, "{{current_version}}", config_.current_version);
  return url;
}

std::expected<std::optional<UpdateOffer>, std::string> Updater::check() const {
  CurlPtr curl = new_request(config_, endpoint_url());
  if (!curl) return std::unexpected(std::string("updater: the HTTP client cannot be set up"));
  // libcurl keeps bare pointers to the sink and the error buffer, so both must stay alive until
  // the transfer has returned.
  BodySink sink{{}, config_.manifest_cap, false};
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, static_cast<long>(config_.timeout.count()));
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
  CURLcode rc = curl_easy_perform(curl.get());
  // Tested before the result code, since hitting the cap also ends the transfer with an error that
  // would otherwise hide the reason.
  if (sink.too_large) return std::unexpected(std::string("updater: the manifest is too large"));
  if (rc != CURLE_OK) return std::unexpected(curl_error(rc, error));
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // The server may answer 204 for "nothing newer"; there is no body, so this has to come before
  // parsing.
  if (status == 204) return std::optional<UpdateOffer>();
  if (status != 200) return std::unexpected("updater: the update server answered with status " + std::to_string(status));
  auto offer = parse_manifest(sink.body, config_.target + "-" + config_.arch, current_);
  // Returns both failure and "nothing newer" as they are; past this line the offer can be
  // dereferenced twice.
  if (!offer || !*offer) return offer;
  // A signature that cannot be read or whose comment does not verify is the download's refusal to give; one that
  // verifies and names another version is refused here, before the page offers it.
  auto signature = parse_signature((*offer)->signature);
  if (signature && check_trusted_comment(key_, *signature)) {
    if (auto bound = bound_signature(**offer); !bound) return std::unexpected(bound.error());
  }
  return offer;
}

std::expected<std::filesystem::path, std::string> Updater::download(const UpdateOffer& offer, const ProgressFn& progress,
                                                                    const CancelFn& cancelled) const {
  // The offer comes from the caller, so its version is compared again: with 1.4.0 running, an
  // offer of 1.4.0 or 1.3.9 ends here.
  auto offered = parse_semver(offer.version);
  if (!offered || compare(*offered, current_) != std::strong_ordering::greater) {
    return std::unexpected(std::string("updater: the offered version is not newer than the running one"));
  }
  // Done before any file or request exists, so a mismatch costs no download. The comment's own
  // signature is not yet proven at this point; verify_file settles that at the end.
  auto signature = bound_signature(offer);
  if (!signature) return std::unexpected(signature.error());

  std::filesystem::path dir = config_.download_dir;
  if (dir.empty()) {
    auto d = private_download_dir();
    if (!d) return std::unexpected(d.error());
    dir = *d;
  }
  std::uint8_t nonce[8];
  if (!dravik_platform::secure_random(nonce)) return std::unexpected(std::string("updater: no random source"));
  // The version text has only [0-9A-Za-z.+-]: it is safe in a file name.
  const std::filesystem::path path =
      dir / ("dravik-zavi-ruzed-" + offer.version + "-" + dravik_qes_core::util::hex_lower(std::span(nonce)) + ".deb");
  // O_EXCL makes the open fail if the name exists already, so the descriptor belongs to a file
  // made by this call; 0600 keeps it to the user.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(std::string("updater: cannot create the package file"));

  CurlPtr curl = new_request(config_, offer.url);
  if (!curl) {
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(std::string("updater: the HTTP client cannot be set up"));
  }
  FileSink sink{curl.get(), fd, 0, config_.package_cap, &progress, false, false};
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  // Makes a status of 400 or above an error, so a server's error page is not saved as the package.
  curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
  // A stalled transfer ends; a slow but moving one may take its time.
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Ends the transfer when it stays below one byte per second for the configured timeout, 30
  // seconds by default.
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, static_cast<long>(config_.timeout.count()));
  // ...but a trickle never keeps it going past the whole download's limit.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(config_.download_limit.count()));
  DownloadWatch watch{&cancelled, false};
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, watch_download);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &watch);
  // libcurl calls the progress function only with this switched off; without it the download could
  // not be cancelled.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_package);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
  CURLcode rc = curl_easy_perform(curl.get());
  // Flushed before closing, because a late disk error may show up only here; it then counts as a
  // failed write.
  bool synced = ::fsync(fd) == 0;
  ::close(fd);
  // Every failure from here on goes through this helper, so no partial or unverified package is
  // left behind.
  auto fail = [&](std::string text) -> std::expected<std::filesystem::path, std::string> {
    ::unlink(path.c_str());
    return std::unexpected(std::move(text));
  };
  // The recorded causes come before libcurl's code: a full cap, a failed write and a cancellation
  // each also set `rc`, but only to a general error.
  if (sink.too_large) return fail("updater: the package is larger than allowed");
  if (sink.write_failed || !synced) return fail("updater: the package cannot be written");
  if (watch.stopped) return fail("updater: the download was cancelled");
  if (rc == CURLE_OPERATION_TIMEDOUT) return fail("updater: the download timed out");
  if (rc != CURLE_OK) return fail(curl_error(rc, error));
  // Reads the closed file back from disk, so the check covers what was stored and not only what
  // was received.
  auto verified = verify_file(key_, *signature, path);
  if (!verified) return fail(verified.error());
  // On success the file stays in place, and what happens to it next is up to the caller.
  return path;
}

}  // namespace dravik_zozo_derez::update
