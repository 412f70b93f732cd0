// One result row of a folder verification, or of one part of an e-Defter package, and the folder reply that
// holds such rows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "verify/report.h"

namespace dravik_qes_core::verify {

// What a row was verified from, kept in memory only: the SHA-256 of the file and, for a detached signature,
// of its signed original. A later run over the same bytes can be recognised by it.
struct BulkFingerprint {
  enum class State : std::uint8_t { Absent, File, FileWithOriginal };
  State state = State::Absent;
  std::array<std::uint8_t, 32> file_sha256{};
  std::array<std::uint8_t, 32> original_sha256{};  // only in FileWithOriginal

  bool operator==(const BulkFingerprint&) const = default;
};

struct BulkVerifyEntry {
  std::string file_name;
  std::string verdict;  // "GECERLI", "DOGRULANAMADI", "GECERSIZ" or "YOK" for the rows this program makes
  std::uint64_t signature_count = 0;
  Assurance assurance = Assurance::NotPassing;
  std::optional<std::string> note;
  VerifyReport report;
  BulkFingerprint fingerprint;  // never written
};

struct FolderVerifyResult {
  std::string dir_name;
  std::vector<BulkVerifyEntry> entries;
  bool online_pending = false;
  bool online_notice = false;
};

}  // namespace dravik_qes_core::verify
