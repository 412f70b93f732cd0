// The parent side of the reader-status child: starts the child, waits at most 5 seconds, reads its
// framed record and condenses it, or the child's failure, into a ReaderStatus.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "child/child_program_locator.h"
#include "real/check_env.h"
#include "reader/pcsc_child.h"

namespace dravik_sistem_kontrol::reader {

inline constexpr const char* kPcscStatusEnv = "DRAVIK_PCSC_STATUS";
inline constexpr std::string_view kChildFailedText = "Kart okuyucu servisi sorgulanamadı (alt süreç yanıt vermedi).";
inline constexpr std::string_view kContextOkText = "PC/SC bağlamı kuruldu.";
// The socket unit that starts the PC/SC daemon on demand, when it is enabled.
inline constexpr const char* kPcscdSocketWants = "/etc/systemd/system/sockets.target.wants/pcscd.socket";
inline constexpr std::chrono::seconds kReaderStatusLimit{5};

// The record between the first BEGIN and the last END marker of the child's output, read strictly
// (a repeated key, a missing field or a wrong type is unreadable); none when unreadable.
std::optional<PcscChildReport> read_pcsc_child_output(std::string_view stdout_bytes);

// The status the steps judge, from a readable record; `socket_enabled` fills the no-service message.
real::ReaderStatus condense_pcsc_report(const PcscChildReport& report, bool socket_enabled);

// What every failure of the child gives.
real::ReaderStatus reader_status_failed();

// Whether the socket unit of the PC/SC daemon is enabled: the link at `wants_path` exists (not followed).
bool pcscd_socket_enabled(const char* wants_path = kPcscdSocketWants);

// The PC/SC provider of a real run: starts `program` (default: this program's own executable) in the
// reader-status child mode, argv only, stdin the null device.
class ChildPcscEnv final : public real::PcscEnv {
 public:
  explicit ChildPcscEnv(dravik_qes_core::child::ProgramLocator program = dravik_qes_core::child::own_exe_locator(),
                        std::string socket_wants_path = kPcscdSocketWants,
                        std::chrono::milliseconds limit = kReaderStatusLimit);
  real::ReaderStatus reader_status() const override;

 private:
  dravik_qes_core::child::ProgramLocator program_;
  std::string socket_wants_path_;
  std::chrono::milliseconds limit_;
};

}  // namespace dravik_sistem_kontrol::reader
