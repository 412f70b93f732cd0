#include "pades/mapped_publish.h"

#include <atomic>
#include <optional>
#include <system_error>
#include <thread>

#include "app_dirs/atomic_write.h"
#include "app_dirs/spliced_view.h"

namespace dravik_qes_core::pades {

namespace {

PublishError changed() {
  PublishError e;
  e.document_changed = true;
  e.io = util::IoError::invalid_data("mapped_publish: the input changed while it was being signed");
  return e;
}

}  // namespace

std::string PublishError::code() const {
  return document_changed ? std::string(kDocumentChangedCode) : std::string("FILE_WRITE_FAILED");
}

std::string PublishError::message_tr() const {
  return document_changed ? std::string(kDocumentChangedText) : std::string("İmzalı dosya yazılamadı.");
}

std::expected<void, PublishError> publish_signed_file(const app_dirs::MappedInput& input, std::string_view tail,
                                                      const std::filesystem::path& target,
                                                      const PublishOptions& options) {
  auto phase = [&](PublishPhase p) {
    if (options.on_phase) options.on_phase(p);
    return input.unchanged();
  };
  if (!phase(PublishPhase::BeforeCopy)) return std::unexpected(changed());

  // Set from the check's thread as well as this one; read once both are done.
  std::atomic<bool> input_changed{false};
  app_dirs::SpliceHooks hooks;
  hooks.copy = [&](int in_fd, int out_fd, std::uint64_t len) -> std::expected<void, util::IoError> {
    auto copied = options.copy ? options.copy(in_fd, out_fd, len) : app_dirs::copy_range_kernel(in_fd, out_fd, len);
    // A source that shrank under the copy is a changed input, not a write failure.
    if (!phase(PublishPhase::AfterCopy)) {
      input_changed = true;
      return std::unexpected(changed().io);
    }
    return copied;
  };
  // The file is read back whole before it replaces the target: what the check judged is the input's mapping
  // and the tail in memory, so only bytes equal to those may be published. A copy or a write that put other
  // bytes on the disk while reporting success is caught here, the source part included.
  hooks.check_written = [&](const std::filesystem::path& written) -> std::expected<void, util::IoError> {
    auto mapped = app_dirs::MappedInput::open(written);
    if (!mapped) return std::unexpected(mapped.error());
    const std::string_view back = mapped->bytes();
    const std::string_view source = input.bytes();
    const bool same = back.size() == source.size() + tail.size() && back.substr(0, source.size()) == source &&
                      back.substr(source.size()) == tail;
    if (input.faulted() || !input.unchanged()) {
      input_changed = true;
      return std::unexpected(changed().io);
    }
    if (!same || (options.read_back && !options.read_back(back)) || !mapped->unchanged()) {
      return std::unexpected(util::IoError::invalid_data("mapped_publish: the written file failed its read-back"));
    }
    return {};
  };
  const auto check = [&]() -> std::expected<void, util::IoError> {
    auto view = app_dirs::SplicedView::over(input, tail.size());
    if (!view) return std::unexpected(view.error());
    if (!view->append(tail)) {
      return std::unexpected(util::IoError::invalid_data("mapped_publish: no room for the tail in the view"));
    }
    const bool accepted = options.check_produced(view->bytes());
    // A file shrunk under the check read zeros: whatever the check said, those were not the input's bytes.
    if (view->faulted() || !input.unchanged()) {
      input_changed = true;
      return std::unexpected(changed().io);
    }
    if (!accepted) {
      return std::unexpected(util::IoError::invalid_data("mapped_publish: the produced file failed its check"));
    }
    return {};
  };
  // The check reads the bytes meant (the input's mapping, then the tail), never the file being written, so it
  // runs on a thread of its own beside the kernel copy, the tail and the start of the write-out; the written
  // file waits for its answer before fdatasync, and nothing is published without it. Declared after
  // everything it reads, so that a write that fails early still waits for it before those go.
  std::optional<std::expected<void, util::IoError>> checked;
  std::jthread checker;
  if (options.check_produced) {
    try {
      checker = std::jthread([&] { checked = check(); });
    } catch (const std::system_error&) {
      // No thread to be had: the check runs below, after the copy, as one step after the other.
    }
    hooks.while_flushing = [&]() -> std::expected<void, util::IoError> {
      if (checker.joinable()) {
        checker.join();
      } else {
        checked = check();
      }
      return *checked;
    };
  }
  hooks.before_publish = [&]() -> std::expected<void, util::IoError> {
    if (!phase(PublishPhase::BeforeRename)) {
      input_changed = true;
      return std::unexpected(changed().io);
    }
    return {};
  };
  auto written = app_dirs::write_atomic_spliced(target, input.fd(), input.size(), tail, hooks);
  // A write that failed before it waited for the check waits here: the check may still find a changed input.
  if (checker.joinable()) checker.join();
  if (!written) {
    if (input_changed) return std::unexpected(changed());
    return std::unexpected(PublishError{false, written.error()});
  }
  return {};
}

}  // namespace dravik_qes_core::pades
