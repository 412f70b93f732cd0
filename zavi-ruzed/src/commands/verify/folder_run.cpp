#include "commands/verify/folder_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <openssl/sha.h>

#include "commands/verify/bulk_entry_new.h"
#include "commands/verify/signed_files.h"
#include "commands/verify/verify_child_program.h"
#include "commands/verify/verify_input.h"
#include "commands/verify_online/child_settings.h"
#include "commands/verify_online/consent.h"
#include "verify/sniff.h"
#include "verify_child/child_run.h"
#include "verify_child/run_failure.h"

namespace dravik_zozo_derez::commands::verify {

namespace fs = std::filesystem;
namespace v = dravik_qes_core::verify;

namespace {

std::mutex& defaults_mutex() {
  static std::mutex m;
  return m;
}
FolderRunOptions& defaults_slot() {
  static FolderRunOptions options;
  return options;
}

std::array<std::uint8_t, 32> sha256_of(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

// The size a regular file reports (links followed), or 0 when it has none.
std::uint64_t regular_size(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

bool is_regular(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file that was not examined: "YOK" with the reason as its note.
v::BulkVerifyEntry direct_row(std::string name, std::string message) {
  return bulk_verify_entry_new(std::move(name), v::outcome_new({}, std::move(message), 0));
}

v::BulkVerifyEntry stopped_row(std::string name) {
  return bulk_verify_entry_new(std::move(name),
                               v::outcome_unverifiable(std::string(verify_child::kVerifyCancelledNote)));
}

struct Task {
  fs::path path;
  std::string name;
  std::uint64_t weight = 0;           // input bytes this file may hold in memory
  std::optional<std::size_t> partner; // the candidate this ".p7s" may take as its detached original
};

// A worker's document buffer from its last file, used again for the next one: a fresh buffer of many
// megabytes per file costs page faults and, when freed, a flush of the address caches of every processor
// that runs a worker. A buffer larger than kKeptBuffer is let go, so the workers never keep more than
// 8 × 32 MiB beyond the inputs in flight.
struct Spares {
  static constexpr std::size_t kKeptBuffer = std::size_t{32} << 20;
  std::string document;
  void keep(std::string&& used) {
    document = used.capacity() <= kKeptBuffer ? std::move(used) : std::string();
    document.clear();
  }
};

struct Outcome {
  std::optional<v::BulkVerifyEntry> row;  // none: the file is the original of its ".p7s" and has no row
  bool online_eligible = false;
};

class FolderRun {
 public:
  FolderRun(const fs::path& folder, std::vector<fs::path> candidates,
            const std::shared_ptr<verify_child::RelayContext>& online, const verify_child::CancelFlag& cancel,
            const std::optional<std::vector<v::BulkVerifyEntry>>& earlier, const FolderRunOptions& options)
      : folder_(folder), online_(online), cancel_(cancel), earlier_(earlier), options_(options),
        settings_(child_settings_for(online, options.program ? options.program : verify_child_program())),
        consent_text_(online_consent_note_text()) {
    std::map<std::string, std::size_t, std::less<>> by_name;
    tasks_.reserve(candidates.size());
    for (auto& path : candidates) {
      Task t;
      t.name = path_name_text(path);
      by_name.emplace(path.filename().native(), tasks_.size());
      t.path = std::move(path);
      tasks_.push_back(std::move(t));
    }
    outcomes_.resize(tasks_.size());
    // x beside x.p7s waits until x.p7s is read: it gets a row only when x.p7s does not take it as original.
    std::vector<bool> waits(tasks_.size(), false);
    for (std::size_t i = 0; i < tasks_.size(); ++i) {
      Task& t = tasks_[i];
      const std::string native = t.path.filename().native();
      if (auto partner = p7s_partner_name(native)) {
        if (auto it = by_name.find(*partner); it != by_name.end()) {
          t.partner = it->second;
          waits[it->second] = true;
        }
      }
      if (!verify_input_limits(t.path)) {
        t.weight = regular_size(t.path);
        if (auto original = detached_original_name(native)) t.weight += regular_size(folder_ / *original);
      }
    }
    for (std::size_t i = 0; i < tasks_.size(); ++i) {
      if (!waits[i]) queue_.push_back(i);
    }
  }

  void run(unsigned width) {
    const unsigned threads = static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(width, tasks_.size())));
    {
      std::vector<std::jthread> workers;
      workers.reserve(threads);
      for (unsigned n = 0; n < threads; ++n) workers.emplace_back([this] { work(); });
    }
    if (failure_) std::rethrow_exception(failure_);
  }

  v::FolderVerifyResult result() {
    v::FolderVerifyResult out;
    out.dir_name = path_name_text(folder_);
    bool eligible = false;
    for (auto& o : outcomes_) {
      if (o.row) out.entries.push_back(std::move(*o.row));
      eligible = eligible || o.online_eligible;
    }
    if (eligible && !cancel_->load() && online_revocation_enabled()) {
      out.online_pending = true;
      out.online_notice = online_revocation_enabled() && !online_notice_acknowledged();
    }
    return out;
  }

 private:
  bool fits(std::uint64_t weight) const { return in_flight_ == 0 || in_flight_ + weight <= options_.input_budget; }

  void work() {
    Spares spares;
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] {
        return (!queue_.empty() && fits(tasks_[queue_.front()].weight)) || (queue_.empty() && active_ == 0);
      });
      if (queue_.empty()) {
        changed_.notify_all();
        return;
      }
      const std::size_t i = queue_.front();
      queue_.pop_front();
      // A file not yet started when the cancel came is not read. The online re-run does not skip: its child
      // runs fail at once and the earlier rows stand in.
      if (!earlier_ && cancel_->load()) {
        outcomes_[i].row = stopped_row(tasks_[i].name);
        release_partner_locked(i, false);
        continue;
      }
      const std::uint64_t weight = tasks_[i].weight;
      ++active_;
      in_flight_ += weight;
      lock.unlock();
      try {
        verify_one(i, spares);
      } catch (...) {
        std::lock_guard failed(failure_mutex_);
        if (!failure_) failure_ = std::current_exception();
      }
      lock.lock();
      --active_;
      in_flight_ -= weight;
      changed_.notify_all();
    }
  }

  // The partner of a ".p7s" either has no row (it was sent as that signature's original) or is queued now.
  void release_partner_locked(std::size_t i, bool taken_as_original) {
    const auto partner = tasks_[i].partner;
    if (!partner) return;
    if (taken_as_original) {
      // Nothing of it runs, so whatever waits on it is released with a row of its own.
      release_partner_locked(*partner, false);
    } else {
      queue_.push_back(*partner);
    }
    changed_.notify_all();
  }
  void release_partner(std::size_t i, bool taken_as_original) {
    std::lock_guard lock(mutex_);
    release_partner_locked(i, taken_as_original);
  }

  void verify_one(std::size_t i, Spares& spares) {
    const Task& task = tasks_[i];
    Outcome& out = outcomes_[i];
    if (auto refused = verify_input_limits(task.path)) {
      release_partner(i, false);
      out.row = direct_row(task.name, std::move(*refused));
      return;
    }
    auto bytes = read_verify_input(task.path, std::move(spares.document));
    if (!bytes) {
      release_partner(i, false);
      out.row = direct_row(task.name, std::string(kFolderFileUnreadableText));
      return;
    }
    std::optional<std::string> original;
    if (dravik_qes_core::verify::is_cms_signature_file(*bytes)) {
      if (auto name = detached_original_name(task.path.filename().native())) {
        const fs::path original_path = folder_ / *name;
        if (is_regular(original_path)) {
          // Read whole: the limits of its own extension are for a file verified as itself.
          if (auto read = read_signed_content(original_path)) original = std::move(*read);
        }
      }
    }
    release_partner(i, original.has_value());

    // The fingerprint is taken while the child verifies; both only read the bytes. Where no thread can be
    // started, it is taken here after the run.
    auto fingerprinting = std::async(std::launch::async | std::launch::deferred, [&] {
      v::BulkFingerprint f;
      f.file_sha256 = sha256_of(*bytes);
      f.state = v::BulkFingerprint::State::File;
      if (original) {
        f.state = v::BulkFingerprint::State::FileWithOriginal;
        f.original_sha256 = sha256_of(*original);
      }
      return f;
    });
    auto run = verify_child::verify_child_run(
        *bytes, original ? std::optional<std::string_view>(*original) : std::nullopt, settings_, cancel_);
    const v::BulkFingerprint fingerprint = fingerprinting.get();
    // The inputs are not needed any more; the next file's bytes take their place.
    spares.keep(std::move(*bytes));
    original.reset();
    if (!run) {
      if (earlier_) {
        const auto match = std::ranges::find_if(*earlier_, [&](const v::BulkVerifyEntry& row) {
          return row.file_name == task.name && row.fingerprint == fingerprint;
        });
        if (match != earlier_->end()) {
          out.row = *match;
          return;
        }
      }
      out.row = bulk_verify_entry_new(task.name, verify_child::verify_child_failure_text(run.error()));
      return;
    }
    verify_child::WireVerified& result = *run;
    online_consent_note(result.report.signatures, consent_text_);
    out.online_eligible = std::ranges::any_of(result.report.signatures, [](const v::SignatureReport& s) {
      return s.online_eligible || s.ca_online_eligible || s.tsa_online_eligible;
    });
    std::optional<v::SimpleVerdict> eyp_verdict;
    if (result.eyp) eyp_verdict = result.eyp->verdict;
    v::BulkVerifyEntry row = bulk_verify_entry_new(task.name, std::move(result.report), eyp_verdict);
    row.fingerprint = fingerprint;
    out.row = std::move(row);
  }

  fs::path folder_;
  std::shared_ptr<verify_child::RelayContext> online_;
  verify_child::CancelFlag cancel_;
  const std::optional<std::vector<v::BulkVerifyEntry>>& earlier_;
  const FolderRunOptions& options_;
  verify_child::ChildRunSettings settings_;
  std::optional<std::string> consent_text_;
  std::vector<Task> tasks_;
  std::vector<Outcome> outcomes_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::size_t> queue_;
  std::size_t active_ = 0;
  std::uint64_t in_flight_ = 0;

  std::mutex failure_mutex_;
  std::exception_ptr failure_;
};

}  // namespace

unsigned folder_run_width() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (online < 1) return 1;
  return static_cast<unsigned>(std::min<long>(online, kFolderRunMaxWidth));
}

FolderRunOptions folder_run_defaults() {
  std::lock_guard lock(defaults_mutex());
  return defaults_slot();
}

void set_folder_run_defaults(FolderRunOptions options) {
  std::lock_guard lock(defaults_mutex());
  defaults_slot() = std::move(options);
}

std::expected<v::FolderVerifyResult, std::string> verify_folder_run(
    const fs::path& folder, const std::shared_ptr<verify_child::RelayContext>& online,
    const verify_child::CancelFlag& cancel, const std::optional<std::vector<v::BulkVerifyEntry>>& earlier,
    const FolderRunOptions& options) {
  auto listed = list_signed_files(folder);
  if (!listed) return std::unexpected(std::string(kFolderUnreadableText));
  if (options.after_listing) options.after_listing(*listed);
  const verify_child::CancelFlag flag = cancel ? cancel : std::make_shared<std::atomic<bool>>(false);
  FolderRun run(folder, std::move(*listed), online, flag, earlier, options);
  run.run(options.width == 0 ? folder_run_width() : std::min(options.width, kFolderRunMaxWidth));
  return run.result();
}

}  // namespace dravik_zozo_derez::commands::verify
