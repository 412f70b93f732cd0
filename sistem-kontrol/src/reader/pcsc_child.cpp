// PC/SC query of the reader-status child and its one output line.
#include "reader/pcsc_child.h"

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "json/write.h"
#include "reader/pcsc_errors.h"
#include "util/utf8.h"

namespace dravik_sistem_kontrol::reader {

namespace {

// Keeps the low 32 bits, so a code compares equal whether or not a wider LONG sign-extended it.
std::uint32_t code_of(LONG rv) { return static_cast<std::uint32_t>(static_cast<unsigned long>(rv)); }

// The reader list stays empty, as the report requires outside Ok.
PcscChildReport error_report(std::uint32_t code) {
  PcscChildReport r;
  r.context = PcscContext::Error;
  r.error = std::string(pcsc_error_text(code));
  return r;
}

const char* context_word(PcscContext c) {
  switch (c) {
    case PcscContext::Ok:
      return "ok";
    case PcscContext::NoService:
      return "no_service";
    case PcscContext::Error:
      break;
  }
  return "error";
}

// A short write drops the bytes already sent and goes on with the rest; a write interrupted by a
// signal is repeated. Any other error gives false, possibly after part of the text has gone out.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

PcscChildReport pcsc_child_report() {
  SCARDCONTEXT ctx = 0;
  LONG rv = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &ctx);
  if (rv != SCARD_S_SUCCESS) {
    std::uint32_t code = normalize_pcsc_code(code_of(rv));
    // A daemon that is not running or has stopped is a state of its own, reported without an error
    // text. No context exists yet on these paths, so there is nothing to release.
    if (code == code_of(SCARD_E_NO_SERVICE) || code == code_of(SCARD_E_SERVICE_STOPPED)) {
      PcscChildReport r;
      r.context = PcscContext::NoService;
      return r;
    }
    return error_report(code);
  }

  std::vector<std::string> names;
  DWORD len = 0;
  // The first call has no buffer and only asks for the size; the second fills it. If a reader is
  // plugged in between, the buffer may be too small and the call then ends as an error report.
  rv = SCardListReaders(ctx, nullptr, nullptr, &len);
  std::string buffer;
  if (rv == SCARD_S_SUCCESS && len > 0) {
    buffer.assign(len, '\0');
    rv = SCardListReaders(ctx, nullptr, buffer.data(), &len);
    // Cut to the length the second call reported, which can be smaller when a reader has gone
    // meanwhile; after a failure nothing is kept.
    buffer.resize(rv == SCARD_S_SUCCESS ? std::min<std::size_t>(len, buffer.size()) : 0);
  }
  if (rv != SCARD_S_SUCCESS) {
    std::uint32_t code = normalize_pcsc_code(code_of(rv));
    // Having no reader is a normal answer: the report stays Ok with an empty list. Other codes
    // must release the context before returning.
    if (code != code_of(SCARD_E_NO_READERS_AVAILABLE)) {
      SCardReleaseContext(ctx);
      return error_report(code);
    }
    buffer.clear();
  }
  // A multi-string: names ended by NUL, the list ended by an empty name.
  for (std::size_t pos = 0; pos < buffer.size();) {
    std::size_t end = buffer.find('\0', pos);
    if (end == std::string::npos) end = buffer.size();
    // For "A", NUL, "B", NUL, NUL the loop takes "A" at 0 and "B" at 2, then finds a NUL right at
    // 4 and stops.
    if (end == pos) break;
    names.emplace_back(buffer.substr(pos, end - pos));
    pos = end + 1;
  }

  std::vector<SCARD_READERSTATE> states(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Points into `names`, so that vector must not be changed until the status call is done.
    states[i].szReader = names[i].c_str();
    states[i].pvUserData = nullptr;
    // UNAWARE together with the zero timeout below asks for the present state instead of waiting
    // for a change.
    states[i].dwCurrentState = SCARD_STATE_UNAWARE;
    states[i].dwEventState = 0;
  }
  if (!states.empty()) {
    // The states as they are now; a failure leaves every reader without a card.
    if (SCardGetStatusChange(ctx, 0, states.data(), static_cast<DWORD>(states.size())) !=
        SCARD_S_SUCCESS) {
      for (SCARD_READERSTATE& st : states) st.dwEventState = 0;
    }
  }

  PcscChildReport report;
  report.context = PcscContext::Ok;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Names are repaired only for the report; the daemon was asked with the exact bytes it gave.
    // Both vectors share one order, so the index pairs a name with its state.
    report.readers.push_back(ReaderInfo{dravik_qes_core::util::utf8_lossy(names[i]),
                                        (states[i].dwEventState & SCARD_STATE_PRESENT) != 0});
  }
  SCardReleaseContext(ctx);
  return report;
}

std::expected<std::string, std::string> pcsc_report_json(const PcscChildReport& report) {
  dravik_qes_core::json::Value root = dravik_qes_core::json::Value::object();
  root["context"] = context_word(report.context);
  if (report.error) {
    root["error"] = *report.error;
  } else {
    // The key is written as null when there is no error, so the object has the same three keys in
    // every context.
    root["error"] = nullptr;
  }
  dravik_qes_core::json::Value readers = dravik_qes_core::json::Value::array();
  for (const ReaderInfo& r : report.readers) {
    dravik_qes_core::json::Value entry = dravik_qes_core::json::Value::object();
    entry["name"] = r.name;
    entry["card_present"] = r.card_present;
    readers.push_back(std::move(entry));
  }
  root["readers"] = std::move(readers);
  auto text = dravik_qes_core::json::dump_compact(root);
  if (!text) return std::unexpected(text.error().message);
  return *text;
}

void write_pcsc_child_output(const PcscChildReport& report, int out_fd, int err_fd) {
  auto json = pcsc_report_json(report);
  if (!json) {
    write_all(err_fd, "pcsc serialize: " + json.error() + "\n");
    return;
  }
  // The line is put together in full before writing, so its markers and JSON go to the descriptor
  // as one text.
  std::string line = kPcscBeginMarker;
  line += *json;
  line += kPcscEndMarker;
  line += '\n';
  write_all(out_fd, line);
}

// The exit code is 0 even when the query failed; the outcome has to be read from the output.
int pcsc_child_main() {
  write_pcsc_child_output(pcsc_child_report(), STDOUT_FILENO, STDERR_FILENO);
  return 0;
}

}  // namespace dravik_sistem_kontrol::reader
