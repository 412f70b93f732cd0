/*
 * Drives a bulk signing run from the first gate check to the report, as one coroutine that hands
 * blocking work to a pool. Preparations run in parallel ahead of the card, limited by a job count
 * and a byte budget, while results are taken, signed and published strictly in list order. One
 * state object in the coroutine frame holds counters, rows, streaks and taken paths, and pool jobs
 * that refer to it are awaited before the run goes on. A file ends as signed, skipped or failed,
 * and certain codes or streaks stop the run, which then lists the remaining files as not signed.
 */
#include "bulk/orchestrator/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <thread>
#include <utility>

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>

#include "app_dirs/atomic_write.h"
#include "bulk/file_helpers.h"
#include "bulk/run_helpers.h"
#include "logging/log.h"
#include "pades/prepare.h"
#include "runtime/runtime.h"
#include "telemetry/telemetry.h"

namespace dravik_zozo_derez::bulk {
namespace {

namespace fs = std::filesystem;
namespace core = dravik_qes_core;
namespace pades = dravik_qes_core::pades;
namespace logging = dravik_qes_core::logging;
using B = BulkErrorKind;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kSkipReason = "Hedefte aynı adlı dosya var, atlandı";
// The text names the number 3, so it must change together with the `tsa_streak >= 3` test in
// bulk_run_files.
constexpr std::string_view kTsaStreakReason =
    "Zaman damgası arka arkaya 3 dosyada alınamadı ya da doğrulanamadı; toplu imzalama durduruldu. Sorun "
    "giderildiğinde kalan dosyaları yeniden imzalayabilirsiniz.";
constexpr std::string_view kCheckStreakReason =
    "İmzalı dosyalar arka arkaya son denetimden geçemedi; hatalı dosya oluşmaması için toplu imzalama "
    "durduruldu. Destek ekibine hata kodunu iletin.";
// This text and the next are chosen by the level the file was finally saved at: this one for B-LT,
// the other for anything else.
constexpr std::string_view kLtaWarningRow =
    "Uyarı: arşiv zaman damgası son denetimden geçemediği için eklenmedi; belge uzun dönem doğrulama bilgisiyle "
    "(B-LT) kaydedildi";
constexpr std::string_view kLtWarningRow =
    "Uyarı: uzun dönem doğrulama bilgileri son denetimden geçemediği için eklenmedi; belge zaman damgalı imza "
    "olarak kaydedildi";
// Joined with the stop's own reason by the overload of list_not_reached that takes an error code.
// A stop by the user uses its own full sentence instead.
constexpr std::string_view kNotReachedPrefix = "Toplu imzalama bu belgeye sıra gelmeden durduruldu: ";
constexpr std::string_view kNotReachedStatus = "İMZALANMADI";
// A stop the user asked for ("Durdur", or quitting the program mid-run) is no failure and has no code.
constexpr std::string_view kNotReachedByUserStop = "Toplu imzalama bu belgeye sıra gelmeden sizin isteğinizle durduruldu.";
// 64 MiB, or 67,108,864 bytes: the lower bound of the pipeline budget, so that small files are not
// held back by a budget of twice a tiny size.
constexpr std::uint64_t kMinPipelineBytes = 64ull << 20;

using PrepResult = std::expected<PreparedFile, BulkErrorCode>;
using PrepChannel = asio::experimental::concurrent_channel<void(asio::error_code, std::shared_ptr<PrepResult>)>;

// The channel and the time are shared with the pool job, because a cancelled run drops its PrepJob
// while that job may still be running and about to write to both.
struct PrepJob {
  std::shared_ptr<PrepChannel> done;
  std::uint64_t bytes = 0;
  // Written by the job before it sends its result, read after the result is received.
  std::shared_ptr<std::uint64_t> prepare_us;
};

std::uint64_t us_between(Clock::time_point start, Clock::time_point end) {
  return end <= start ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(end - start).count());
}

// A file that cannot be examined counts as 0 bytes and takes nothing from the budget. Its
// preparation still runs and reports the real error.
std::uint64_t file_size_of(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || st.st_size < 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// The code of a failed write or publish of a signed file.
BulkErrorCode write_code(int os_error) { return bulk_write_failure_code(os_error); }

// Translates a failure while a mapped file is being published. Only a failed write carries an OS
// error number, which decides its code.
BulkErrorCode mapped_code(const pades::MappedSignError& e) {
  switch (e.kind) {
    case pades::MappedSignError::Kind::Engine:
      return e.engine ? bulk_error_code(*e.engine) : BulkErrorCode(B::FINALIZE_HATASI);
    case pades::MappedSignError::Kind::InputUnreadable: return B::OKUMA_HATASI;
    case pades::MappedSignError::Kind::DocumentChanged: return B::BELGE_DEGISTI;
    case pades::MappedSignError::Kind::WriteFailed: return write_code(e.io.os_error);
  }
  return B::YAZMA_HATASI;
}

// Where a signed file finally went, or why it did not.
using Published = std::expected<fs::path, BulkErrorCode>;

// Publishes a complete file already written at `temp` under `target` without replacing anything: a name that
// appeared meanwhile is kept, and the file takes the next free number (suffix) or is refused (skip).
Published settle_temp(const fs::path& temp, fs::path target, OverwritePolicy policy, const TakenPaths& taken) {
  int err = publish_no_replace(temp, target);
  // Another program may also take the numbered name between the search and the publish, so both
  // are repeated until the publish succeeds, fails for another reason, or no free number is left.
  while (err == EEXIST && policy == OverwritePolicy::Suffix) {
    auto free = next_free_target(target, taken);
    if (!free) break;
    target = std::move(*free);
    err = publish_no_replace(temp, target);
  }
  if (err == 0) return target;
  // The temporary file stays behind after a failed publish, so it is removed here. A failed
  // removal is ignored, since the publish error is the one to report.
  std::error_code ec;
  fs::remove(temp, ec);
  // An occupied name is passed on as 0, so that EEXIST is not treated as an OS write failure when
  // the code is chosen.
  return std::unexpected(write_code(err == EEXIST ? 0 : err));
}

// The signed file of a single-signature file, from the mapped input and the chosen container.
Published publish_mapped(const pades::MappedPrepared& first, const pades::TimestampChoice& choice,
                         const OutputTarget& target, OverwritePolicy policy, const TakenPaths& taken) {
  // Replacement was already allowed by bulk_output_target, so the file goes straight to its
  // target. Otherwise it takes the detour over a temporary name, where nothing can be overwritten.
  if (target.replace) {
    auto done = pades::publish_chosen_mapped(first, choice, target.path);
    if (!done) return std::unexpected(mapped_code(done.error()));
    return target.path;
  }
  // The temporary file sits in the target's folder because a rename or hard link works only within
  // one file system.
  const fs::path temp = bulk_temp_beside(target.path);
  auto done = pades::publish_chosen_mapped(first, choice, temp);
  if (!done) {
    std::error_code ec;
    // A failed write may have left a partial file under the temporary name, and settle_temp, which
    // would clean up, is not reached.
    fs::remove(temp, ec);
    return std::unexpected(mapped_code(done.error()));
  }
  return settle_temp(temp, target.path, policy, taken);
}

// The signed file of a file held in memory. The post-sign check judged these bytes: the file is read back
// and published only when it is they.
Published publish_bytes(const std::string& bytes, const OutputTarget& target, OverwritePolicy policy,
                        const TakenPaths& taken) {
  // One check serves both branches below, so the written bytes are compared with the judged ones
  // whether or not an existing file is replaced.
  const auto read_back = core::app_dirs::read_back_equals(bytes);
  if (target.replace) {
    auto done = core::app_dirs::write_atomic(target.path, bytes, 0666, read_back);
    if (!done) return std::unexpected(write_code(done.error().os_error));
    return target.path;
  }
  const fs::path temp = bulk_temp_beside(target.path);
  auto done = core::app_dirs::write_atomic(temp, bytes, 0666, read_back);
  if (!done) return std::unexpected(write_code(done.error().os_error));
  return settle_temp(temp, target.path, policy, taken);
}

// Orders the level names so that a claimed level can be compared with a verified one. An unknown
// text ranks with B-B, the lowest.
int level_rank(std::string_view level) {
  if (level == "B-LTA") return 3;
  if (level == "B-LT") return 2;
  if (level == "B-T") return 1;
  return 0;
}

// One run's mutable state; lives in the run's coroutine frame.
struct RunState {
  // The references point to the caller's objects and to the coroutine's own `input`, so the
  // runtime, session and progress sink must outlive the run.
  runtime::Runtime& rt;
  BulkRunInput& in;
  SigningSession& session;
  BulkProgressSink& progress;
  // Null when the run does not read the PIN state again before each file.
  std::shared_ptr<PinRereader> reread;
  Clock::time_point started = Clock::now();
  // Once the file loop has ended, each file of the list is in exactly one of these four counts.
  std::uint64_t ok = 0, failed = 0, skipped = 0, not_signed = 0;
  // Counts of neighbouring failures of one sort. A success or a different failure resets them,
  // while a skipped file leaves them as they are, because it says nothing about the service or the
  // check.
  unsigned tsa_streak = 0, check_streak = 0;
  std::vector<BulkReportRow> rows;
  std::vector<fs::path> error_folders;
  std::vector<BulkErrorRow> error_rows;
  // Read by pool jobs and changed by the coroutine. No lock is needed because the coroutine is
  // suspended while such a job runs.
  TakenPaths taken;

  // Log lines name a file by its place rather than by its name: index 0 of 12 files gives "belge
  // 1/12".
  std::string label(std::size_t index) const {
    return "belge " + std::to_string(index + 1) + "/" + std::to_string(in.files.size());
  }
};

// The files from `from` on that a stop leaves untouched: each is listed as not signed, in the report and to the
// page, with the reason that stopped the run, so that the page counts what the report lists.
void list_not_reached(RunState& s, std::size_t from, const std::string& code_text, const std::string& why) {
  // The caller decides whether the file in hand belongs to the list: a cancel passes its index, a
  // stop after a finished file passes the index plus one.
  for (std::size_t i = from; i < s.in.files.size(); ++i) {
    const BulkFileNames names = bulk_file_names(s.in.files[i]);
    BulkReportRow row;
    // Row numbers count from 1 and follow the rows already written: after 4 rows the next is 5.
    // The event below carries the zero-based list index instead.
    row.sira = s.rows.size() + 1;
    row.dosya_adi = names.display;
    row.kaynak_yolu = s.in.files[i];
    row.durum = std::string(kNotReachedStatus);
    row.rol = s.in.role_name;
    row.hata_kodu = code_text;
    row.hata_aciklamasi = why;
    s.rows.push_back(std::move(row));
    ++s.not_signed;
    s.progress.emit(progress::FileNotSigned{i, names.display, code_text, why});
  }
}

// Builds the row text from the prefix and the stopping reason, so each untouched file shows both
// that its turn never came and why.
void list_not_reached(RunState& s, std::size_t from, BulkErrorCode code, std::string_view reason) {
  list_not_reached(s, from, std::string(bulk_error_code_text(code)), std::string(kNotReachedPrefix) + std::string(reason));
}

// The error lists, the report and the batch_aborted event of a stop after the run began, as one blocking job.
asio::awaitable<BulkRunOutcome> finish_aborted(RunState& s, BulkErrorCode code, std::string reason) {
  // The job refers to `s` rather than copying it. That holds because the coroutine, and with it
  // `s`, waits for the job just below.
  auto job = [&s, code, reason = std::move(reason)] {
    return bulk_abort_finish(s.progress, s.in.report_dir, s.rows, code, reason, s.ok, s.failed, s.skipped,
                             s.error_folders, s.error_rows);
  };
  auto outcome = co_await runtime::spawn_blocking(s.rt, std::move(job));
  if (outcome) {
    // The job is not given this count, so it is filled in afterwards.
    outcome->not_signed = s.not_signed;
    co_return std::move(*outcome);
  }
  // When the job ended abnormally the caller still gets the counts and the code, but no report
  // path.
  BulkRunOutcome fallback;
  fallback.ok = s.ok;
  fallback.failed = s.failed;
  fallback.skipped = s.skipped;
  fallback.not_signed = s.not_signed;
  fallback.aborted_code = code;
  fallback.error_folders = s.error_folders;
  co_return fallback;
}

// For a stop before any file was started: there are no rows or counts to hand over, so the files
// are not listed one by one.
asio::awaitable<BulkRunOutcome> abort_before_files(RunState& s, BulkErrorCode code) {
  auto job = [&s, code] { return bulk_abort_with_code(s.progress, s.in.report_dir, {}, code, {}); };
  auto outcome = co_await runtime::spawn_blocking(s.rt, std::move(job));
  if (outcome) co_return std::move(*outcome);
  BulkRunOutcome fallback;
  fallback.aborted_code = code;
  co_return fallback;
}

// The outcome of one file as the bookkeeping sees it.
struct FileEnd {
  enum class Kind : std::uint8_t { Signed, Skipped, Failed } kind = Kind::Failed;
  BulkErrorCode code;
  // Handed to the signing helpers directly, so timestamps obtained before a later step fails are
  // still shown in the failed file's row and message.
  std::uint64_t timestamps = 0;
  fs::path output;
  std::uint64_t took_ms = 0;
  std::uint64_t fields = 1;
  std::string level;
  std::optional<std::string> warning;
  std::string signed_at;
  BulkFileTimes times;
  // The PIN gate the re-reader read before this file, when that read ended the run.
  std::optional<PinGate> gate_read;
  // Failed: a reason other than the code's own text.
  std::optional<std::string_view> reason;
};

// What the PIN check before a file found: the batch-level code when the run must stop, and the gate when the
// re-reader read one (so the page is told that gate without reading the card a second time).
struct PinCheck {
  std::optional<BulkErrorCode> code;
  std::optional<PinGate> gate;
};

// The PIN state before a file, when the run reads it again: none to go on, else the batch-level code.
asio::awaitable<PinCheck> pin_check(RunState& s) {
  // The session is asked first. The re-reader is a fallback for the single case where the token
  // information cannot be read.
  auto reading = s.session.token_flags();
  auto flags = co_await std::move(reading);
  if (flags) {
    // The locked state is tested before the final try, so a token reporting both is treated as
    // locked.
    if (*flags & (kCkfUserPinLocked | kCkfErrorState)) co_return PinCheck{BulkErrorCode(B::TOKEN_KILITLI), std::nullopt};
    if (*flags & kCkfUserPinFinalTry) co_return PinCheck{BulkErrorCode(B::SON_DENEME_ONAY_GEREKLI), std::nullopt};
    co_return PinCheck{};
  }
  // Any other worker error is a real failure of the session, and reading the gate again would hide
  // it behind a different code.
  if (!flags.error().is<core::pkcs11::TokenWorkerError::TokenInfoUnreadable>()) {
    co_return PinCheck{bulk_code_for_worker_error(flags.error()), std::nullopt};
  }
  auto rereading = s.reread->reread_pin_gate();
  PinRereadAnswer answer = co_await std::move(rereading);
  switch (answer.kind) {
    // No answer counts as a refusal: without knowing the PIN state the run does not go on. An
    // answer of Skipped, in contrast, lets it continue.
    case PinRereadAnswer::Kind::Nothing: co_return PinCheck{BulkErrorCode(B::PIN_LOCKOUT_PRECHECK_UNAVAILABLE), std::nullopt};
    case PinRereadAnswer::Kind::Gone: co_return PinCheck{BulkErrorCode(B::TOKEN_CIKARILDI), std::nullopt};
    case PinRereadAnswer::Kind::Skipped: co_return PinCheck{};
    case PinRereadAnswer::Kind::Read: break;
  }
  // The gate is returned along with the code, so bulk_run_files can report it without another read
  // of the card.
  if (answer.gate == PinGate::HardStopFinalTry) co_return PinCheck{BulkErrorCode(B::SON_DENEME_ONAY_GEREKLI), answer.gate};
  if (answer.gate == PinGate::LockedRefuse) co_return PinCheck{BulkErrorCode(B::TOKEN_KILITLI), answer.gate};
  co_return PinCheck{};
}

// Steps 4 to 9 of one file whose preparation succeeded.
asio::awaitable<FileEnd> sign_file(RunState& s, std::size_t index, const BulkFileNames& names, PreparedFile file) {
  // The order matters: the target is settled first, so a file that is skipped or has nowhere to go
  // costs no card operation and no timestamp.
  FileEnd end;
  end.signed_at = file.signed_at_text;
  const auto file_start = Clock::now();
  const std::string& source = s.in.files[index];
  const std::uint8_t level = s.in.settings.level;

  // 4. The target: its folder is made here, so it is a write on the blocking pool.
  auto targeting = [&s, source, names, stamp = file.stamp] {
    return bulk_output_target(source, names, stamp, s.in.placement, s.in.policy, s.taken);
  };
  auto placed = co_await runtime::spawn_blocking(s.rt, std::move(targeting));
  if (!placed) {
    end.code = B::YAZMA_HATASI;
    co_return end;
  }
  const OutputTarget target = std::move(*placed);
  if (target.kind == OutputTarget::Kind::Skip) {
    end.kind = FileEnd::Kind::Skipped;
    co_return end;
  }
  if (target.kind == OutputTarget::Kind::Fail) {
    end.code = target.code;
    end.reason = target.reason;
    co_return end;
  }

  // 5.
  if (s.reread) {
    // Runs directly before the card is used, so the answer is as fresh as possible. Its code goes
    // back like any file failure, and the caller decides whether it ends the run.
    auto checking = pin_check(s);
    PinCheck checked = co_await std::move(checking);
    if (checked.code) {
      end.code = *checked.code;
      end.gate_read = checked.gate;
      co_return end;
    }
  }

  // 6 to 9.
  const auto sign_start = Clock::now();
  Clock::time_point write_start = sign_start;
  std::uint64_t signing_ms = 0;
  // The first place plus the further ones: two further places make 3 fields.
  end.fields = 1 + file.further.size();
  // A provisional level. For levels above B-T it is raised only after the upgrade has succeeded,
  // so a failed upgrade leaves the truthful "B-T".
  end.level = level == 0 ? "B-B" : "B-T";
  // Holds an error from the start, so a publish job that ends abnormally is reported as
  // YAZMA_HATASI instead of as a signed file.
  Published written = std::unexpected(BulkErrorCode(B::YAZMA_HATASI));
  if (file.further.empty() && level <= 1) {
    // One signature at B-B or B-T: the signed file is the mapped input plus the new revision, never copied
    // into memory.
    auto choosing = choose_file_signature(file.first.prepared, s.in.settings, s.session, end.timestamps);
    auto chosen = co_await std::move(choosing);
    if (!chosen) {
      end.code = chosen.error();
      co_return end;
    }
    signing_ms = chosen->signing_ms;
    end.times.card_us = chosen->signing_us;
    write_start = Clock::now();
    // The choice is moved in, while `file` is captured by reference with its mapping. Both last
    // because the job is awaited before this frame moves on.
    auto publishing = [&s, &file, choice = std::move(chosen->choice), target] {
      return publish_mapped(file.first, choice, target, s.in.policy, s.taken);
    };
    auto outcome = co_await runtime::spawn_blocking(s.rt, std::move(publishing));
    if (outcome) written = std::move(*outcome);
  } else {
    // Further places and the long-term upgrade work on the whole document in memory.
    pades::MappedPrepared& m = file.first;
    // Joins the mapped bytes before `tail_from` with the prepared tail: with `tail_from` at 1000
    // and a tail of 300 bytes the document has 1300.
    std::string whole(m.input.bytes().substr(0, static_cast<std::size_t>(m.tail_from)));
    whole += m.prepared.pdf;
    // Tested after the copy, so that it covers the bytes just read. Before the copy, a change in
    // between would go unnoticed and be signed.
    if (!m.input.unchanged()) {
      end.code = B::BELGE_DEGISTI;
      co_return end;
    }
    pades::PreparedPdf prepared = std::move(m.prepared);
    // The prepared value described the tail alone. It now gets the whole document, which is what
    // finish_file_signature works on here.
    prepared.pdf = std::move(whole);
    auto finishing = finish_file_signature(std::move(prepared), s.in.settings, s.session, end.timestamps);
    auto finished = co_await std::move(finishing);
    if (!finished) {
      end.code = finished.error();
      co_return end;
    }
    signing_ms += finished->signing_ms;
    end.times.card_us += finished->signing_us;
    std::string bytes = std::move(finished->signed_pdf);
    const BulkSigningContext& ctx = *s.in.prepare.context;
    // Each further signature is prepared over the result of the one before, so the places cannot
    // run in parallel or change order.
    for (const auto& place : file.further) {
      // `bytes` is moved into the job and refilled at the end of the pass, which avoids a second
      // copy of the document. A failure in between returns, so the emptied string is not used.
      auto preparing = [bytes = std::move(bytes), place, &file, &ctx, level]() mutable {
        return pades::pades_prepare(std::move(bytes), place, file.appearance, ctx.certificate, {}, file.signing_time,
                                    level != 0);
      };
      auto next = co_await runtime::spawn_blocking(s.rt, std::move(preparing));
      // Two failures meet here: the job itself ended abnormally, which gives HAZIRLAMA_HATASI, or
      // the engine refused, which gives its translated code.
      if (!next || !*next) {
        end.code = next ? bulk_error_code(next->error()) : BulkErrorCode(B::HAZIRLAMA_HATASI);
        co_return end;
      }
      auto more = finish_file_signature(std::move(**next), s.in.settings, s.session, end.timestamps);
      auto again = co_await std::move(more);
      if (!again) {
        end.code = again.error();
        co_return end;
      }
      signing_ms += again->signing_ms;
      end.times.card_us += again->signing_us;
      bytes = std::move(again->signed_pdf);
    }

    // 8. The long-term upgrade; a failure keeps the B-T file.
    if (level >= 2 && s.in.settings.services) {
      auto upgrading = s.in.settings.services->bulk_ltv_upgrade(bytes, {});
      auto up = co_await std::move(upgrading);
      if (!up) {
        // Only a failed self-check becomes a warning, which marks the report row and counts toward
        // the check streak. Other upgrade failures are just logged.
        if (up.error().self_check_code) {
          logging::warn(kOrchestratorLogTarget, "bulk: {} uzun-dönem çıktısı öz denetimden geçemedi ({}), B-T belge korundu",
                        s.label(index), *up.error().self_check_code);
          end.warning = *up.error().self_check_code;
        } else {
          logging::warn(kOrchestratorLogTarget, "bulk: {} için uzun-dönem zenginleştirme yapılamadı, B-T belge korundu",
                        s.label(index));
        }
      } else {
        bytes = std::move(up->pdf);
        const bool lta_asked = level == 3;
        // Counted only when an archive timestamp was asked for, in line with the level computed
        // below.
        if (lta_asked && up->archive_timestamp_added) ++end.timestamps;
        // B-LTA needs all three: it was asked for, the archive timestamp was added, and no
        // self-check failed. Anything less is at best B-LT.
        const std::string computed = lta_asked && up->archive_timestamp_added && !up->self_check_code ? "B-LTA" : "B-LT";
        const std::string verified(bulk_level_text(up->status));
        // The lower of the two levels is recorded. A computed B-LTA with a verified B-LT gives
        // B-LT; a verified level above the computed one does not raise it.
        end.level = level_rank(verified) < level_rank(computed) ? verified : computed;
        if (level_rank(end.level) < level_rank(computed)) {
          logging::warn(kOrchestratorLogTarget, "bulk: {} uzun-dönem verisi eksik, {} olarak kaydedildi", s.label(index),
                        end.level);
        }
        // The upgrade succeeded here but its archive step was dropped. The warning is kept with
        // the file, which is still saved as signed.
        if (up->self_check_code) {
          logging::warn(kOrchestratorLogTarget, "bulk: {} arşiv damgası öz denetimden geçemedi ({}), B-LT belge korundu",
                        s.label(index), *up->self_check_code);
          end.warning = *up->self_check_code;
        }
      }
    }
    write_start = Clock::now();
    auto writing = [&s, bytes = std::move(bytes), target] { return publish_bytes(bytes, target, s.in.policy, s.taken); };
    auto outcome = co_await runtime::spawn_blocking(s.rt, std::move(writing));
    if (outcome) written = std::move(*outcome);
  }
  if (!written) {
    end.code = written.error();
    co_return end;
  }
  const auto now = Clock::now();
  const std::uint64_t before_write = us_between(sign_start, write_start);
  // What is left of the time before the write once the card's share is taken out: 900,000 µs with
  // 650,000 on the card gives 250,000. The two are measured separately, so the difference is held
  // at 0 or above.
  end.times.finish_us = before_write > end.times.card_us ? before_write - end.times.card_us : 0;
  end.times.write_us = us_between(write_start, now);
  const std::uint64_t since_sign = whole_ms_between(sign_start, now);
  logging::info(kOrchestratorLogTarget, "bulk timing {}: sign={}ms finalize+write={}ms (prep off-thread)", s.label(index),
                signing_ms, since_sign > signing_ms ? since_sign - signing_ms : 0);
  end.kind = FileEnd::Kind::Signed;
  // The path really used, which can differ from the planned target when settle_temp had to take
  // another number.
  end.output = std::move(*written);
  end.took_ms = whole_ms_between(file_start, now);
  co_return end;
}

}  // namespace

// Values above 2 all give "B-LTA", so the caller must pass a level in range.
std::string_view bulk_level_text(std::uint8_t level) {
  switch (level) {
    case 0: return "B-B";
    case 1: return "B-T";
    case 2: return "B-LT";
    default: return "B-LTA";
  }
}

// Twice the largest file lets any two files be held together. A largest file of 10 MiB gives the
// 64 MiB minimum; one of 100 MiB gives 200 MiB.
std::uint64_t bulk_pipeline_byte_budget(std::uint64_t largest_file) {
  return std::max<std::uint64_t>(2 * largest_file, kMinPipelineBytes);
}

// Runs in stages: gate, pre-flight, output folder check, session, then the files. The refusals
// that need no card come first, and each of them wipes the PIN. Once the session has been asked to
// open, every way out shuts it before the report is written.
asio::awaitable<BulkRunOutcome> bulk_run_files(runtime::Runtime& rt, BulkRunInput input,
                                               core::worker::SecretBytes pin, SigningSession& session,
                                               std::shared_ptr<std::atomic<bool>> cancel, BulkProgressSink& progress,
                                               std::shared_ptr<PinRereader> reread) {
  // `s` refers to `input`, which lives in the same coroutine frame, so both last as long as the
  // run.
  RunState s{rt, input, session, progress, std::move(reread)};
  const std::size_t total = input.files.size();
  const std::string requested_level(bulk_level_text(input.settings.level));

  // 1 to 4.
  progress.emit(progress::Started{total});
  progress.emit(pin_gate_event(input.gate));
  if (input.gate == PinGate::LockedRefuse) {
    pin.wipe();
    auto aborting = abort_before_files(s, B::TOKEN_KILITLI);
    co_return co_await std::move(aborting);
  }
  // With one try left, a wrong PIN would lock the token, so the run goes on only if the user
  // confirmed it.
  if (input.gate == PinGate::HardStopFinalTry && !input.confirm_final_try) {
    pin.wipe();
    auto aborting = abort_before_files(s, B::SON_DENEME_ONAY_GEREKLI);
    co_return co_await std::move(aborting);
  }
  // 5.
  auto checking = bulk_preflight(rt, input.files);
  std::optional<BulkErrorCode> refused = co_await std::move(checking);
  // A refusal means that no file of the list passed. When at least one does, the bad ones are
  // dealt with singly in the loop.
  if (refused) {
    pin.wipe();
    auto aborting = abort_before_files(s, *refused);
    co_return co_await std::move(aborting);
  }
  // A mirrored tree rebuilt inside its own sources would put signed copies over or among the documents.
  auto placing = runtime::spawn_blocking(rt, [&input] { return output_root_over_sources(input.placement, input.files); });
  auto over_sources = co_await std::move(placing);
  // A check that ended abnormally counts as a refusal, because the run cannot then rule out that
  // it would write into its sources.
  if (!over_sources || *over_sources) {
    pin.wipe();
    // finish_aborted is used here although no file was started, because it carries the full reason
    // text.
    auto aborting = finish_aborted(s, B::YAZMA_HATASI, std::string(kOutputOverSourcesText));
    co_return co_await std::move(aborting);
  }
  // 6.
  auto opening = session.open(std::move(pin));
  auto opened = co_await std::move(opening);
  if (!opened) {
    const BulkErrorCode code = bulk_code_for_worker_error(opened.error());
    // The gate is reported from the flags the session last saw, before the session is shut.
    auto telling = pin_gate_after_failure(session.last_token_flags(), progress, code, s.reread);
    co_await std::move(telling);
    auto closing = session.shut();
    co_await std::move(closing);
    auto aborting = abort_before_files(s, code);
    co_return co_await std::move(aborting);
  }

  // 7, 8.
  s.rows.reserve(total);
  // All sources are entered before the first target is chosen, so the signed copy of an early file
  // cannot take the name of a later source.
  for (const auto& f : input.files) s.taken.add(f);
  std::vector<std::uint64_t> sizes;
  sizes.reserve(total);
  std::uint64_t largest = 0;
  for (const auto& f : input.files) {
    // Measured once and reused, so the amount added to `held` for a file is the amount later taken
    // off, even if the file changes size.
    sizes.push_back(file_size_of(f));
    largest = std::max(largest, sizes.back());
  }
  const std::uint64_t budget = bulk_pipeline_byte_budget(largest);
  std::size_t width = input.jobs;
  // hardware_concurrency may return 0 when the number is unknown, hence the fixed fallback of 4.
  // The width must be at least 1, or refill would start nothing.
  if (width == 0) width = std::thread::hardware_concurrency();
  if (width == 0) width = 4;
  // One shared copy for all jobs. Those still running after a cancel keep it alive when this frame
  // is gone.
  auto settings = std::make_shared<const BulkPrepareSettings>(input.prepare);
  std::deque<PrepJob> pipeline;
  // The bytes of the files in the pipeline, whether still being prepared or ready and waiting
  // their turn.
  std::uint64_t held = 0;
  std::size_t next = 0;
  // Each file's signing time is taken here, in list order, as its preparation starts: jobs that start together
  // on the pool read the clock in whatever order they are scheduled, which put a later file's time before an
  // earlier one's.
  std::optional<core::templates::TrDateTime> last_time;
  auto refill = [&] {
    // With a 64 MiB budget, files of 30, 30 and 10 MiB start as two, since 70 would exceed it; the
    // third starts once the first is received. An empty pipeline lets the next file in regardless,
    // so the loop below finds a job waiting for each index.
    while (next < total && pipeline.size() < width && (pipeline.empty() || held + sizes[next] <= budget)) {
      // Room for one result lets the job deliver without a receiver waiting, so a pool thread is
      // not held up by a slow signature.
      auto done = std::make_shared<PrepChannel>(rt.executor(), 1);
      auto took = std::make_shared<std::uint64_t>(0);
      last_time = bulk_next_signing_time(last_time);
      // Everything is captured by value or shared pointer, not through `s` or `input`, because a
      // cancelled run does not wait for these jobs.
      bool submitted = rt.pool().submit([done, took, settings, path = input.files[next], when = *last_time]() mutable {
        std::shared_ptr<PrepResult> result;
        const auto began = Clock::now();
        // An exception must still become a result: without a message on the channel the run would
        // wait for this file forever.
        try {
          result = std::make_shared<PrepResult>(bulk_prepare_file(path, *settings, when));
        } catch (...) {
          runtime::Runtime::report_panic(runtime::detail::describe_exception(std::current_exception()));
          result = std::make_shared<PrepResult>(std::unexpected(BulkErrorCode(B::BOZUK_PDF)));
        }
        *took = us_between(began, Clock::now());
        // Sent after the time has been stored, so the receiver sees the finished value.
        done->try_send(asio::error_code{}, std::move(result));
      });
      if (!submitted) runtime::Runtime::fatal("bulk: the blocking pool could not start a thread");
      pipeline.push_back({done, sizes[next], took});
      held += sizes[next];
      ++next;
    }
  };
  refill();

  for (std::size_t index = 0; index < total; ++index) {
    // Jobs are queued in list order, so the front one belongs to `index` even when a later file
    // was ready sooner.
    PrepJob job = std::move(pipeline.front());
    pipeline.pop_front();
    auto receiving = job.done->async_receive(asio::use_awaitable);
    std::shared_ptr<PrepResult> result = co_await std::move(receiving);
    // The file in hand leaves the budget before it is signed, so the next preparations overlap
    // with the card's work.
    held -= job.bytes;
    refill();

    // Cancel: the file in hand is dropped, the jobs still running finish unobserved; it and every later file
    // are listed as not signed, so the report a quit leaves behind tells every file's fate.
    if (cancel && cancel->load()) {
      result.reset();
      pipeline.clear();
      list_not_reached(s, index, std::string(), std::string(kNotReachedByUserStop));
      // Leaves by the normal end, so a cancelled run shuts the session, writes its report and
      // sends Finished rather than an abort.
      break;
    }
    const std::string& source = input.files[index];
    const BulkFileNames names = bulk_file_names(source);
    progress.emit(progress::FileStarted{index, total, names.display});

    FileEnd end;
    if (!*result) {
      end.code = result->error();
    } else {
      auto signing = sign_file(s, index, names, std::move(**result));
      end = co_await std::move(signing);
    }
    // Lets go of what remains of the preparation now, instead of holding it through the
    // bookkeeping and the copy of a failed source.
    result.reset();

    if (end.kind == FileEnd::Kind::Skipped) {
      ++s.skipped;
      BulkReportRow row;
      row.sira = s.rows.size() + 1;
      row.dosya_adi = names.display;
      row.kaynak_yolu = source;
      row.durum = "ATLANDI";
      row.rol = input.role_name;
      s.rows.push_back(std::move(row));
      progress.emit(progress::FileSkipped{index, names.display, std::string(kSkipReason)});
      continue;
    }
    if (end.kind == FileEnd::Kind::Signed) {
      ++s.ok;
      if (input.on_file_times) {
        end.times.index = index;
        end.times.prepare_us = *job.prepare_us;
        input.on_file_times(end.times);
      }
      s.tsa_streak = 0;
      // Adds the path actually published, so a later file with the same name gets another one even
      // when replacing is allowed.
      s.taken.add(end.output);
      // A file saved with a warning is a success for the counts but a failure for the check
      // streak, since its upgrade did not pass.
      if (end.warning) {
        telemetry::report_telemetry_event("oz_denetim", *end.warning);
        ++s.check_streak;
      } else {
        s.check_streak = 0;
      }
      bulk_audit(true, source, input.cert_thumbprint, input.role_name, end.level,
                 end.warning ? std::optional<std::string_view>(*end.warning) : std::nullopt);
      BulkReportRow row;
      row.sira = s.rows.size() + 1;
      row.dosya_adi = names.display;
      row.kaynak_yolu = source;
      row.durum = "BAŞARILI";
      row.rol = input.role_name;
      row.imzaci = input.prepare.context->signer_name;
      row.esys = input.prepare.context->issuer_name;
      row.cikti_yolu = end.output.string();
      row.zozo_zamani = end.signed_at;
      row.seviye = end.level;
      row.sure_ms = end.took_ms;
      if (end.warning) {
        // The check that dropped the upgrade, so a reader of the report can tell which one failed.
        row.hata_kodu = *end.warning;
        row.hata_aciklamasi = std::string(end.level == "B-LT" ? kLtaWarningRow : kLtWarningRow);
      }
      row.alan_sayisi = end.fields;
      row.zaman_damgasi_sayisi = end.timestamps;
      s.rows.push_back(std::move(row));
      progress.emit(progress::FileSucceeded{index, end.output.string(), end.took_ms, end.fields, end.timestamps,
                                            end.level, end.signed_at});
      // Two neighbours suffice: a file saved with a warning followed by another, or by one failing
      // with CIKTI_DOGRULANAMADI. This file stays counted as signed, and the list of untouched
      // ones starts after it.
      if (s.check_streak >= 2) {
        auto closing = session.shut();
        co_await std::move(closing);
        list_not_reached(s, index + 1, B::CIKTI_DOGRULANAMADI, kCheckStreakReason);
        auto aborting = finish_aborted(s, B::CIKTI_DOGRULANAMADI, std::string(kCheckStreakReason));
        co_return co_await std::move(aborting);
      }
      continue;
    }

    // A reason given by the target choice is more exact than the code's general text and takes
    // precedence.
    const std::string reason = end.reason ? std::string(*end.reason) : bulk_failure_reason(end.code, end.timestamps);
    const std::string code_text(bulk_error_code_text(end.code));
    // These codes would hit every later file as well, so the run stops at the first one without
    // waiting for a streak.
    if (bulk_error_ends_run(end.code)) {
      // The gate that pin_check already read is passed on. Otherwise it is worked out from the
      // session's last flags, while the session is still open.
      if (end.gate_read) {
        progress.emit(pin_gate_event(*end.gate_read));
      } else {
        auto telling = pin_gate_after_failure(session.last_token_flags(), progress, end.code, s.reread);
        co_await std::move(telling);
      }
      auto closing = session.shut();
      co_await std::move(closing);
      bulk_audit(false, source, input.cert_thumbprint, input.role_name, requested_level, code_text);
      s.rows.push_back(bulk_failed_row(s.rows.size() + 1, names.display, source, input.role_name, end.code, end.timestamps));
      // The file the run stopped on failed, and is counted and shown as the report lists it. It is not copied
      // into "hatali": the stop concerns the card or the service, not this document.
      ++s.failed;
      progress.emit(progress::FileFailed{index, names.display, code_text, reason, end.timestamps});
      list_not_reached(s, index + 1, end.code, reason);
      auto aborting = finish_aborted(s, end.code, reason);
      co_return co_await std::move(aborting);
    }
    ++s.failed;
    bulk_audit(false, source, input.cert_thumbprint, input.role_name, requested_level, code_text);
    s.rows.push_back(bulk_failed_row(s.rows.size() + 1, names.display, source, input.role_name, end.code, end.timestamps));
    // bulk_failed_row is given the code but not the special reason, so the text is put in
    // afterwards.
    if (end.reason) s.rows.back().hata_aciklamasi = reason;
    // The copy may be large, so it runs on the pool. The run waits for it because the job adds to
    // the error lists in `s`.
    auto copying = [&s, source, names, code = end.code, reason] {
      bulk_copy_failed_source(source, names, s.in.placement, code, reason, s.error_folders, s.error_rows);
    };
    auto copied = co_await runtime::spawn_blocking(rt, std::move(copying));
    (void)copied;
    // Each counter grows with its own code and falls to 0 with any other: two TSA_HATASI followed
    // by OKUMA_HATASI leave `tsa_streak` at 0.
    s.tsa_streak = end.code.kind == B::TSA_HATASI ? s.tsa_streak + 1 : 0;
    s.check_streak = end.code.kind == B::CIKTI_DOGRULANAMADI ? s.check_streak + 1 : 0;
    progress.emit(progress::FileFailed{index, names.display, code_text, reason, end.timestamps});
    // Tested after this file's row, copy and event are done, so the file that completes the streak
    // is recorded like any other failure.
    if (s.tsa_streak >= 3) {
      auto closing = session.shut();
      co_await std::move(closing);
      list_not_reached(s, index + 1, B::TSA_HATASI, kTsaStreakReason);
      auto aborting = finish_aborted(s, B::TSA_HATASI, std::string(kTsaStreakReason));
      co_return co_await std::move(aborting);
    }
    if (s.check_streak >= 2) {
      auto closing = session.shut();
      co_await std::move(closing);
      list_not_reached(s, index + 1, B::CIKTI_DOGRULANAMADI, kCheckStreakReason);
      auto aborting = finish_aborted(s, B::CIKTI_DOGRULANAMADI, std::string(kCheckStreakReason));
      co_return co_await std::move(aborting);
    }
  }

  // End of the run (all files taken, or cancel).
  auto closing = session.shut();
  co_await std::move(closing);
  // The error lists and the report share one job, and the rows are complete by now because nothing
  // is added after the loop.
  auto writing = [&s] {
    bulk_error_list(s.error_folders, s.error_rows);
    return bulk_report_csv(s.in.report_dir, s.rows);
  };
  auto report = co_await runtime::spawn_blocking(rt, std::move(writing));
  BulkRunOutcome outcome;
  outcome.error_folders = s.error_folders;
  // If the job ended abnormally the path stays empty, and the event below tells the page that
  // there is no report.
  if (report) outcome.report_path = std::move(*report);
  outcome.ok = s.ok;
  outcome.failed = s.failed;
  outcome.skipped = s.skipped;
  outcome.not_signed = s.not_signed;
  progress.emit(progress::Finished{s.ok, s.failed, s.skipped, whole_ms_between(s.started, Clock::now()),
                                   outcome.report_path.has_value()});
  co_return outcome;
}

}  // namespace dravik_zozo_derez::bulk
