// Selecting, reading and scrubbing the files, building the archive in memory
// and writing it through a temporary file.
#include "commands/support_bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "services/app_version.h"
#include "services/build_settings.h"
#include "platform/os_words.h"
#include "commands/diagnostics.h"
#include "logging/log.h"
#include "run/state.h"
#include "telemetry/telemetry.h"
#include "util/clock.h"
#include "util/utf8.h"

namespace dravik_zozo_derez::commands {

namespace fs = std::filesystem;

namespace {

// One flag for the whole process, taken in create_support_bundle and held through both the dialog
// and the writing. A second request is therefore refused even while the first one is still waiting
// for the user to choose a place.
std::atomic<bool> g_bundle_busy{false};  // SUPPORT_BUNDLE_BUSY

// Clears the busy flag on every way out.
struct BusyGuard {
  ~BusyGuard() { g_bundle_busy.store(false, std::memory_order_release); }
};

// The name is the full path inside the archive, folder included. The content has to stay alive and
// unchanged until build_archive has closed the archive.
struct Entry {
  std::string name;
  std::string content;
};

// Reads one selected file; none when it has to be left out.
std::optional<std::string> read_log_file(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // No link is followed, and a file swapped for a pipe cannot block the read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // The path may name something else by now than it did at lstat, so the type is checked again on
  // the descriptor that will really be read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {  // "düzenli dosya değil"
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes(kBundleReadLimit, '\0');
  std::size_t got = 0;
  // A single read may return less than was asked for, so the loop goes on until the buffer is full
  // or the file ends; an interrupted call is simply repeated.
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  // A full buffer is taken as a cut file, so a file of exactly 4,194,304 bytes is trimmed as well
  // and loses a last line that has no line end. If there is no line end at all, nothing is kept.
  if (got == kBundleReadLimit) {
    // A cut file keeps only whole lines.
    std::size_t last = bytes.rfind('\n');
    bytes.resize(last == std::string::npos ? 0 : last + 1);
  }
  // Invalid UTF-8 is replaced before the scrubbing, so the masking works on the same text that
  // ends up in the archive.
  return scrub_text_lines(dravik_qes_core::util::utf8_lossy(bytes));
}

// Returns bare file names, not paths. A folder that cannot be opened gives an empty list, while an
// error in the middle of the scan keeps the names found so far.
std::vector<std::string> select_files(const fs::path& folder) {
  std::vector<std::string> logs, crashes;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    // The names become archive entries flagged as UTF-8 and lines of the read-me, so a name in
    // another encoding is left out.
    if (!dravik_qes_core::util::utf8_valid(name)) continue;
    std::error_code type_ec;
    // symlink_status does not follow links, so a link to a regular file is skipped here too.
    auto status = it->symlink_status(type_ec);
    if (type_ec || !fs::is_regular_file(status)) continue;
    if (!name.ends_with(".log")) continue;
    if (name.starts_with("crash-")) {
      crashes.push_back(name);
    } else if (name.starts_with("dravik-masaustu.")) {
      logs.push_back(name);
    }
  }
  // Logs and crash files are cut down separately, so many crash files cannot push out the logs.
  // The choice goes by name and not by file time, so it keeps the newest only as long as the names
  // sort by date.
  std::vector<std::string> chosen = keep_last_names(std::move(logs), kBundleLogFiles);
  for (std::string& c : keep_last_names(std::move(crashes), kBundleCrashFiles)) chosen.push_back(std::move(c));
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

// The archive in memory; the error is libzip's text.
std::expected<std::string, std::string> build_archive(const std::vector<Entry>& entries) {
  // Serves only until the archive is open; later errors are read from the archive or from the
  // buffer source.
  zip_error_t error;
  zip_error_init(&error);
  // A null buffer of length zero makes an empty source that libzip can write the finished archive
  // into.
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!archive) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    // A failed open does not take over the source, so it must be freed here; after a successful
    // open it belongs to the archive.
    zip_source_free(buffer);
    return std::unexpected(text);
  }
  zip_error_fini(&error);
  zip_source_keep(buffer);  // the bytes are read back after the archive closes

  // Gives up both references to the buffer: zip_discard drops the archive's and zip_source_free
  // the one kept above. The text comes in as a std::string, copied before zip_discard destroys the
  // archive that owns the libzip message.
  auto fail = [&](const std::string& text) -> std::expected<std::string, std::string> {
    zip_discard(archive);
    zip_source_free(buffer);
    return std::unexpected(text);
  };

  // 1980-01-01 00:00:00 in DOS form.
  constexpr zip_uint16_t kDosTime = 0;
  // The DOS date holds the years since 1980 from bit 9 up, the month from bit 5 and the day in the
  // lowest bits, so this is 0 + 32 + 1 = 33.
  constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
  for (const Entry& e : entries) {
    // The last argument 0 leaves the memory with the caller and nothing is copied: libzip reads
    // the content only in zip_close, so entries must not change before that.
    zip_source_t* data = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
    if (!data) return fail(zip_strerror(archive));
    zip_int64_t index = zip_file_add(archive, e.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // zip_file_add takes the source over only when it succeeds.
      zip_source_free(data);
      return fail(zip_strerror(archive));
    }
    auto i = static_cast<zip_uint64_t>(index);
    // The Unix file mode goes in the upper 16 bits of the attributes: S_IFREG | 0644 is 0x81A4,
    // stored as 0x81A40000, a regular file that everyone may read and its owner may write.
    if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(archive, i, kDosTime, kDosDate, 0) != 0 ||
        zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(S_IFREG | 0644) << 16) != 0) {
      return fail(zip_strerror(archive));
    }
  }
  // The compression and writing happen here. A failed close leaves the archive allocated, so fail
  // can still discard it; after a successful one the archive pointer is dead and only buffer is
  // left to free.
  if (zip_close(archive) != 0) return fail(zip_strerror(archive));

  std::string bytes;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(buffer, &st) != 0 || zip_source_open(buffer) != 0) {
    std::string text = zip_error_strerror(zip_source_error(buffer));
    zip_source_free(buffer);
    return std::unexpected(text);
  }
  bytes.resize(static_cast<std::size_t>(st.size));
  zip_int64_t got = zip_source_read(buffer, bytes.data(), bytes.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  // A count below the reported size is an error, so a shortened archive never reaches the disk.
  if (got < 0 || static_cast<std::size_t>(got) != bytes.size()) return std::unexpected(std::string("short read of the archive"));
  return bytes;
}

std::string errno_text(int err) { return std::strerror(err); }

// Temporary file beside the destination, flushed, renamed over it.
std::expected<void, std::string> write_through_temporary(const fs::path& destination, const std::string& bytes) {
  if (!destination.has_filename()) return std::unexpected(std::string("dosya adı yok"));
  const std::string file_name = destination.filename().native();
  if (file_name == "." || file_name == "..") return std::unexpected(std::string("dosya adı yok"));
  fs::path folder = destination.parent_path();
  // The temporary file sits in the destination's own folder, so the rename stays within one file
  // system and replaces the target in one step. For "a.zip" and process 123 it is
  // ".a.zip.123.tmp".
  fs::path temporary = folder / ("." + file_name + "." + std::to_string(::getpid()) + ".tmp");

  // O_EXCL refuses a file that already exists, and this early return leaves that file alone, since
  // it was not created here.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(errno_text(errno) + ": " + temporary.native());
  // For failures after the file was created: it removes the temporary file and passes the reason
  // on. Callers save errno before close, which may overwrite it.
  auto discard = [&](const std::string& text) -> std::expected<void, std::string> {
    ::unlink(temporary.c_str());
    return std::unexpected(text);
  };
  std::string_view rest = bytes;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return discard(errno_text(err));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The data must be on the disk before the rename; otherwise a crash could leave the final name
  // on an empty or partial file.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return discard(errno_text(err));
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) return discard(errno_text(errno));

  for (int attempt = 0;; ++attempt) {
    if (::rename(temporary.c_str(), destination.c_str()) == 0) return {};
    int err = errno;
    // Only EACCES is tried again. Attempts 0, 1 and 2 each wait 100 ms and attempt 3 gives up, so
    // there are at most four renames over about 0.3 seconds.
    if (err == EACCES && attempt < 3) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    return discard(errno_text(err));
  }
}

}  // namespace

std::string support_bundle_note() {
  // The maker's name is followed by the Turkish dative ending "'a", so a name with a different
  // last vowel may need another ending.
  return "Destek paketi bilgisayarınızda oluşturulur ve seçtiğiniz yere kaydedilir; siz paylaşmadıkça " +
         std::string(app::kMakerWebName) +
         "'a gönderilmez. Pakette Sistem Kontrolü raporu, uygulama günlükleri ve çökme raporları yer alır; "
         "belgeleriniz ve PIN'iniz yer almaz. Günlüklerdeki adınız, T.C. kimlik numarası, e-posta adresi, "
         "sertifika seri numarası, belge ve kullanıcı klasörü adları gibi bilgiler otomatik olarak gizlenir; "
         "sertifika sağlayıcınızın adı, sertifikanın bitiş tarihi, uygulama ve işletim sistemi sürümü ile hata "
         "kayıtları tanı için pakette kalır. Gizleme kalıplara dayandığı için her durumu yakalayamayabilir "
         "(örneğin bir hata metninde adınız alan adı olmadan geçtiğinde); paylaşmadan önce dosyayı açıp "
         "içeriğine bakabilirsiniz.";
}

std::vector<std::string> keep_last_names(std::vector<std::string> names, std::size_t count) {
  std::sort(names.begin(), names.end());
  // With nine names and a count of 7 the first two go; a count of 0 removes them all.
  if (names.size() > count) names.erase(names.begin(), names.end() - static_cast<std::ptrdiff_t>(count));
  return names;
}

std::string scrub_text_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view piece = nl == std::string_view::npos ? text : text.substr(0, nl);
    // The carriage return is taken off before the masking and put back after it, so patterns tied
    // to the end of a line still match. On a last piece without a line feed it stays part of the
    // text.
    bool cr = !piece.empty() && piece.back() == '\r' && nl != std::string_view::npos;
    if (cr) piece.remove_suffix(1);
    out += telemetry::scrub_telemetry_text(piece);
    if (cr) out += '\r';
    if (nl == std::string_view::npos) break;
    out += '\n';
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string support_bundle_info_text() {
  return "Sürüm: " + app::app_version_or_unknown() + "\nPlatform: " + std::string(dravik_platform::kOsWord) + "/" +
         std::string(dravik_platform::kArchWord) + "\nOluşturulma (UTC): " + dravik_qes_core::util::rfc3339_now();
}

std::expected<std::string, std::string> write_support_bundle(const std::string& info_text,
                                                             const fs::path& destination,
                                                             const std::optional<std::string>& report) {
  // Collected before the read-me is written, because its contents list names only the files that
  // were really read. Without a log folder the bundle still holds its two fixed entries.
  std::vector<Entry> files;
  if (auto folder = dravik_qes_core::logging::log_dir()) {
    for (const std::string& name : select_files(*folder)) {
      if (auto content = read_log_file(*folder / name)) files.push_back({"gunlukler/" + name, std::move(*content)});
    }
  }

  std::string readme = "Dravik Vozavavu destek paketi\n" + info_text + "\n\n" + support_bundle_note() +
                       "\n\nİçerik:\n- sistem-kontrolu.txt: " +
                       (report ? "Sistem Kontrolü raporu" : "Sistem Kontrolü bu oturumda çalıştırılmadı") + "\n";
  for (const Entry& f : files) readme += "- " + f.name + "\n";

  std::vector<Entry> entries;
  entries.push_back({"BENIOKU.txt", std::move(readme)});
  entries.push_back({"sistem-kontrolu.txt", report ? scrub_text_lines(*report) : std::string(kNoReportLine)});
  for (Entry& f : files) entries.push_back(std::move(f));

  auto archive = build_archive(entries);
  if (!archive) {
    // The technical reason goes to the log only; the caller gets a fixed text for the user.
    dravik_qes_core::logging::warn(kDiagnosticsTarget, "destek paketi oluşturulamadı: {}", archive.error());
    return std::unexpected(std::string(kBundleFailedText));
  }
  if (auto written = write_through_temporary(destination, *archive); !written) {
    dravik_qes_core::logging::warn(kDiagnosticsTarget, "destek paketi yazılamadı: {}", written.error());
    return std::unexpected(std::string(kBundleWriteFailedText));
  }
  return dravik_qes_core::util::utf8_lossy(destination.filename().native());
}

SaveDialogAnswer save_dialog_answer_of(const std::optional<std::optional<std::string>>& shell_answer) {
  SaveDialogAnswer answer;
  if (!shell_answer) {
    answer.kind = SaveDialogAnswer::Kind::Closed;
  } else if (!*shell_answer) {
    answer.kind = SaveDialogAnswer::Kind::Cancelled;
  } else if (auto path = ipc::local_path_of_answer(**shell_answer)) {
    answer.kind = SaveDialogAnswer::Kind::Path;
    answer.path = std::move(*path);
  } else {
    answer.kind = SaveDialogAnswer::Kind::NotAPath;
  }
  return answer;
}

// An exception becomes none, which create_support_bundle reports as a failed bundle; an error that
// the job returns passes through unchanged.
BundleJobRunner inline_job_runner() {
  return [](BundleJob job) -> std::optional<std::expected<std::string, std::string>> {
    try {
      return job();
    } catch (...) {
      return std::nullopt;
    }
  };
}

std::expected<std::optional<std::string>, std::string> create_support_bundle(
    std::string_view window_label, dravik_sistem_kontrol::run::SystemCheckState& state,
    const SaveDialog& save_dialog, const BundleJobRunner& run_job) {
  if (window_label != "main" && window_label != "system-check") return std::unexpected(std::string(kWrongWindowText));
  bool expected = false;
  if (!g_bundle_busy.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    return std::unexpected(std::string(kBundleBusyText));
  }
  // Created only after the flag was won. If it stood above the exchange, a refused call would
  // clear the flag of the bundle still in progress.
  BusyGuard guard;

  // The report is fixed before the dialog opens.
  std::optional<std::string> report = dravik_sistem_kontrol::run::last_run_report_text(state);

  SaveDialogAnswer answer = save_dialog(SaveDialogRequest{
      "dravik-destek-paketi-" + dravik_qes_core::util::utc_date_today() + ".zip", "Zip", {"zip"}});
  switch (answer.kind) {
    case SaveDialogAnswer::Kind::Cancelled:
      // Cancelling counts as success without a file name, so the caller shows no error.
      return std::optional<std::string>();
    case SaveDialogAnswer::Kind::Closed:
      return std::unexpected(std::string(kDialogClosedText));
    case SaveDialogAnswer::Kind::NotAPath:
      return std::unexpected(std::string(kNotAPathText));
    case SaveDialogAnswer::Kind::Path:
      break;
  }

  // Taken after the dialog, so the creation time in the read-me does not include the wait for the
  // user.
  std::string info = support_bundle_info_text();
  fs::path destination = answer.path;
  // The job owns copies of its three values, so a runner may move it to another thread without
  // relying on this stack frame.
  auto result = run_job([info, destination, report] { return write_support_bundle(info, destination, report); });
  // The outer none means that the job itself broke off; the inner error is a text already meant
  // for the user.
  if (!result) return std::unexpected(std::string(kBundleFailedText));
  if (!*result) return std::unexpected(result->error());
  return std::optional<std::string>(**result);
}

}  // namespace dravik_zozo_derez::commands
