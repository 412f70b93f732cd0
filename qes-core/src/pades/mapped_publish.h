// Publishing a signed file from a mapped input plus its signed revision, refused when the input changed meanwhile.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app_dirs/mapped_input.h"
#include "app_dirs/range_copy.h"
#include "util/io_error.h"

namespace dravik_qes_core::pades {

inline constexpr std::string_view kDocumentChangedCode = "DOCUMENT_CHANGED";
inline constexpr std::string_view kDocumentChangedText =
    "Belge açıldıktan sonra değişmiş. Lütfen dosyayı yeniden açıp tekrar imzalayın.";

// The moments of a publish at which the input is checked again.
enum class PublishPhase : std::uint8_t {
  BeforeCopy = 0,  // nothing written yet
  AfterCopy,       // the input part is in the temporary file
  BeforeRename,    // the temporary file is complete and on disk
};

struct PublishError {
  bool document_changed = false;  // the input is no longer the file that was prepared
  util::IoError io;               // otherwise: the write that failed

  std::string code() const;        // "DOCUMENT_CHANGED", else "FILE_WRITE_FAILED"
  std::string message_tr() const;  // the Turkish text for the user
};

struct PublishOptions {
  app_dirs::RangeCopy copy;                       // empty: the kernel copy with its buffered fallback
  std::function<void(PublishPhase)> on_phase;     // called at each phase, before its check
  // A further look at the whole written file, read back (mapped) and found equal to the produced bytes,
  // before it replaces the target; false refuses it, and the target is left as it was. The caller keeps its
  // own reason.
  std::function<bool(std::string_view written)> read_back;
  // Checks the bytes being published, the input's followed by the tail as one view (the input's pages are
  // its mapping's, never copied), while the written file is on its way to the disk; false refuses the file,
  // and the target is left as it was. The caller keeps its own reason.
  std::function<bool(std::string_view produced)> check_produced;
};

// Writes the input's bytes followed by tail (the signed revision) to target
// through write_atomic's temporary file. The input is checked to be the file
// that was prepared before anything is written and again just before the
// rename: a file truncated, extended, rewritten or replaced in between is
// refused, the target is left as it was and no temporary file remains. The
// written file is published only when, read back whole from the disk, it is
// byte for byte the input followed by tail.
std::expected<void, PublishError> publish_signed_file(const app_dirs::MappedInput& input, std::string_view tail,
                                                      const std::filesystem::path& target,
                                                      const PublishOptions& options = {});

}  // namespace dravik_qes_core::pades
