#include "verify_child/bulk_scan_rows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <optional>

#include <openssl/sha.h>

#include "pades/docmdp.h"
#include "pades/docmdp_refusal.h"
#include "bulk/scan_unreadable.h"
#include "platform/bounded_read.h"
#include "platform/unique_fd.h"
#include "sign/open_pdf.h"
#include "util/utf8.h"
#include "verify_child/child_run.h"

namespace dravik_zozo_derez::verify_child {

namespace {

namespace pades = dravik_qes_core::pades;

bool cancelled(const bulk::ScanCancelFlag& cancel) { return cancel && cancel->load(); }

// The size the file system reports, 0 when it cannot tell.
std::uint64_t reported_size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bulk::BulkScanEntry base_row(const std::string& path) {
  bulk::BulkScanEntry row;
  row.path = dravik_qes_core::util::utf8_lossy(path);
  row.name = bulk::bulk_scan_name(path);
  return row;
}

bulk::BulkScanEntry stopped_row(const std::string& path) {
  bulk::BulkScanEntry row = base_row(path);
  row.size_bytes = reported_size(path);
  row.stopped = true;
  return row;
}

// The whole content of a regular file of at most the child's document limit; none otherwise. A FIFO or a
// device is refused without blocking, and a file that grew past the limit since its size was taken is not
// read on.
struct ReadOutcome {
  std::optional<std::string> bytes;
  // A regular file refused for its size alone: the size the file system reports, which is what reading it
  // whole would have shown. 0 for every file that could not be read (a FIFO, a folder, a read error).
  std::uint64_t size_seen = 0;
  bulk::ScanUnreadable why = bulk::ScanUnreadable::NotOpened;
};
ReadOutcome read_document(const std::string& path) {
  ReadOutcome out;
  dravik_platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return out;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return out;
  if (!S_ISREG(st.st_mode)) {
    out.why = bulk::ScanUnreadable::NotAFile;
    return out;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kBulkScanMaxBytes) {
    out.size_seen = size;
    out.why = bulk::ScanUnreadable::TooLarge;
    return out;
  }
  auto content = dravik_platform::read_bounded(fd.get(), size, kBulkScanMaxBytes);
  if (!content) return out;
  if (content->size() > kBulkScanMaxBytes) {
    out.size_seen = content->size();
    out.why = bulk::ScanUnreadable::TooLarge;
    return out;
  }
  out.bytes = std::move(*content);
  return out;
}

// The code and message for the child's blocking text: one of the refusal codes, anything else "permissions
// unreadable".
std::pair<std::string, std::string> blocking_of(const std::string& code) {
  using R = pades::DocMdpRefusal;
  for (R r : {R::Certified, R::Unreadable, R::EmbeddedFiles, R::EmbeddedFilesUnreadable, R::Encrypted,
              R::AmbiguousStructure}) {
    if (pades::docmdp_refusal_code(r) == code) {
      return {std::string(pades::docmdp_refusal_code(r)), std::string(sign::open_refusal_text(r))};
    }
  }
  return {std::string(pades::docmdp_refusal_code(R::Unreadable)), std::string(sign::open_refusal_text(R::Unreadable))};
}

void mark_unreadable(bulk::BulkScanEntry& row, bulk::ScanUnreadable why) {
  row.unreadable_reason = std::string(bulk::scan_unreadable_text(why));
  row.unreadable_reason_code = std::string(bulk::scan_unreadable_code(why));
}

std::array<std::uint8_t, 32> sha256_of(const std::string& bytes) {
  std::array<std::uint8_t, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

}  // namespace

std::vector<bulk::BulkScanEntry> bulk_scan_rows(const std::vector<std::string>& paths,
                                                const bulk::ScanCancelFlag& cancel, bulk::BulkScanRegistry& registry,
                                                const dravik_qes_core::child::ProgramLocator& program) {
  std::vector<bulk::BulkScanEntry> rows;
  rows.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    if (i >= kBulkScanFileLimit || cancelled(cancel)) {
      rows.push_back(stopped_row(path));
      continue;
    }
    bulk::BulkScanEntry row = base_row(path);
    ReadOutcome read = read_document(path);
    if (!read.bytes) {
      row.size_bytes = read.size_seen;
      mark_unreadable(row, read.why);
      rows.push_back(std::move(row));
      continue;
    }
    const std::string& bytes = *read.bytes;
    if (bytes.empty()) {
      mark_unreadable(row, bulk::ScanUnreadable::Empty);
      rows.push_back(std::move(row));
      continue;
    }
    const bool encrypted = pades::scan_encrypt_docmdp(bytes);
    if (cancelled(cancel)) {
      rows.push_back(stopped_row(path));
      continue;
    }
    // The scan's own cancel token follows the bulk scan's flag, which the run loop reads on every pass.
    auto facts = verify_child_scan_run(bytes, cancel, program);
    if (!facts && cancelled(cancel)) {
      rows.push_back(stopped_row(path));
      continue;
    }
    row.size_bytes = bytes.size();
    row.encrypted = encrypted;
    if (!facts || !facts->pages) {
      mark_unreadable(row, facts ? bulk::ScanUnreadable::NotPdf : bulk::ScanUnreadable::ScanFailed);
      rows.push_back(std::move(row));
      continue;
    }
    row.page_count = facts->pages;
    if (!encrypted) {
      row.title = facts->title;
      row.signature_count = facts->signatures;
      if (facts->signing_blocked) {
        auto [code, message] = blocking_of(*facts->signing_blocked);
        row.signing_blocked_code = std::move(code);
        row.signing_blocked = std::move(message);
      } else if (!dravik_qes_core::util::utf8_valid(path)) {
        // The page would send back the lossy path, which names another file or none.
        row.signing_blocked_code = std::string(bulk::kPathNotUtf8Code);
        row.signing_blocked = std::string(bulk::kPathNotUtf8Text);
      }
      row.readable = !row.signing_blocked_code;
    }
    registry.insert(path, bulk::BulkScanRecord{sha256_of(bytes), row.readable});
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace dravik_zozo_derez::verify_child
