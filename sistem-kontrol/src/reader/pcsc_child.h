// The reader-status child mode: one PC/SC query, printed as one framed JSON
// line on standard output.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace dravik_sistem_kontrol::reader {

inline constexpr const char* kPcscBeginMarker = "<<DRAVIK_PCSC_BEGIN>>";
inline constexpr const char* kPcscEndMarker = "<<DRAVIK_PCSC_END>>";

enum class PcscContext : std::uint8_t { Ok = 0, NoService = 1, Error = 2 };

struct ReaderInfo {
  std::string name;  // valid UTF-8 (invalid bytes of the reader list become U+FFFD)
  bool card_present = false;
};

struct PcscChildReport {
  PcscContext context = PcscContext::Error;
  std::optional<std::string> error;  // only with context Error
  std::vector<ReaderInfo> readers;   // empty unless context Ok
};

// Asks the PC/SC daemon for a context, the readers and each reader's card
// presence. Every failure is a value inside the report.
PcscChildReport pcsc_child_report();

// The compact JSON text: {"context":..,"error":..,"readers":[{"name":..,"card_present":..}]}.
std::expected<std::string, std::string> pcsc_report_json(const PcscChildReport& report);

// Writes the framed line (markers around the JSON, a line feed) to `out_fd`,
// or "pcsc serialize: {}" to `err_fd` when the JSON cannot be made.
void write_pcsc_child_output(const PcscChildReport& report, int out_fd, int err_fd);

// The child mode itself: query, write to standard output, answer the exit code 0.
int pcsc_child_main();

}  // namespace dravik_sistem_kontrol::reader
