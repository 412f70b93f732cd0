/*
 * Asks a child process for the reader list and turns its answer into one ReaderStatus.
 * ChildPcscEnv::reader_status runs the sequence: locate the program, prepare its environment and
 * pipes, spawn it, wait within the limit, parse stdout, condense the record. A failure at one of
 * these steps before condensing gives the same fixed status, so the caller cannot tell which step
 * failed.
 */
#include "reader/reader_status.h"

#include <sys/stat.h>

#include "child/bounded_child.h"
#include "child/child_env.h"
#include "json/strict.h"
#include "platform/process.h"
#include "util/utf8.h"

namespace dravik_sistem_kontrol::reader {
namespace json = dravik_qes_core::json;

namespace {

std::optional<PcscContext> context_of(const json::Value& v) {
  if (!v.is_string()) return std::nullopt;
  const auto& s = v.get_ref<const std::string&>();
  if (s == "ok") return PcscContext::Ok;
  if (s == "no_service") return PcscContext::NoService;
  if (s == "error") return PcscContext::Error;
  return std::nullopt;
}

}  // namespace

std::optional<PcscChildReport> read_pcsc_child_output(std::string_view out) {
  // The whole output must be valid UTF-8, so a bad byte printed outside the markers also makes the
  // record unreadable.
  if (!dravik_qes_core::util::utf8_valid(out)) return std::nullopt;
  const std::string_view begin(kPcscBeginMarker);
  const std::string_view end(kPcscEndMarker);
  const std::size_t b = out.find(begin);
  const std::size_t e = out.rfind(end);
  // The last test keeps the unsigned length below from wrapping. With a BEGIN marker of 8 bytes
  // found at 10, END must start at 18 or later; exactly 18 leaves an empty body.
  if (b == std::string_view::npos || e == std::string_view::npos || e < b + begin.size()) return std::nullopt;
  auto parsed = json::parse_strict(out.substr(b + begin.size(), e - (b + begin.size())));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value& v = *parsed;
  PcscChildReport report;
  auto ctx = v.find("context");
  if (ctx == v.end()) return std::nullopt;
  auto context = context_of(*ctx);
  if (!context) return std::nullopt;
  report.context = *context;
  // A missing key and an explicit null both mean no error text.
  if (auto err = v.find("error"); err != v.end() && !err->is_null()) {
    if (!err->is_string()) return std::nullopt;
    report.error = err->get<std::string>();
  }
  auto readers = v.find("readers");
  if (readers == v.end() || !readers->is_array()) return std::nullopt;
  // One malformed entry rejects the whole report; it is not skipped, which would hide a reader.
  for (const json::Value& r : *readers) {
    if (!r.is_object()) return std::nullopt;
    auto name = r.find("name");
    auto present = r.find("card_present");
    if (name == r.end() || !name->is_string() || present == r.end() || !present->is_boolean()) return std::nullopt;
    report.readers.push_back(ReaderInfo{name->get<std::string>(), present->get<bool>()});
  }
  return report;
}

real::ReaderStatus condense_pcsc_report(const PcscChildReport& report, bool socket_enabled) {
  switch (report.context) {
    case PcscContext::Ok: return {report.readers, std::string(kContextOkText), PcscContext::Ok};
    case PcscContext::NoService:
      return {{},
              std::string("PC/SC servisi çalışmıyor (pcscd.socket etkin: ") + (socket_enabled ? "true" : "false") +
                  ").",
              PcscContext::NoService};
    // Leaves the switch for the return below, where a report without error text gives a message
    // that ends after the colon.
    case PcscContext::Error: break;
  }
  return {{}, "PC/SC bağlamı kurulamadı: " + report.error.value_or(""), PcscContext::Error};
}

real::ReaderStatus reader_status_failed() { return {{}, std::string(kChildFailedText), PcscContext::Error}; }

bool pcscd_socket_enabled(const char* wants_path) {
  // A dangling link still counts as enabled, because lstat looks at the link itself. Any lstat
  // error counts as not enabled.
  struct stat st {};
  return ::lstat(wants_path, &st) == 0;
}

ChildPcscEnv::ChildPcscEnv(dravik_qes_core::child::ProgramLocator program, std::string socket_wants_path,
                           std::chrono::milliseconds limit)
    : program_(std::move(program)), socket_wants_path_(std::move(socket_wants_path)), limit_(limit) {}

real::ReaderStatus ChildPcscEnv::reader_status() const {
  auto program = program_();
  if (!program) return reader_status_failed();
  dravik_platform::ChildCommand command(*program);
  command.env(kPcscStatusEnv, "1")
      .env_remove("DRAVIK_LIST_CERTS_MODULE")
      .env_remove("DRAVIK_TOKEN_FLAGS_MODULE")
      .env_remove("DRAVIK_TOKEN_FLAGS_SLOT");
  dravik_qes_core::child::child_env(command);
  command.stdin_mode(dravik_platform::Stdio::Null)
      .stdout_mode(dravik_platform::Stdio::Pipe)
      .stderr_mode(dravik_platform::Stdio::Pipe);
  auto child = dravik_platform::spawn(command);
  if (!child) return reader_status_failed();
  const auto run = dravik_qes_core::child::run_child_bounded(*child, limit_, "pcsc status");
  // Only a child that exited goes on to parsing; other outcomes of the run carry no record to
  // read.
  const auto* exited = run.get_if<dravik_qes_core::child::ChildRun::Exited>();
  if (exited == nullptr) return reader_status_failed();
  auto report = read_pcsc_child_output(exited->stdout_bytes);
  if (!report) return reader_status_failed();
  return condense_pcsc_report(*report, pcscd_socket_enabled(socket_wants_path_.c_str()));
}

}  // namespace dravik_sistem_kontrol::reader
