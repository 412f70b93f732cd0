// The token commands of the main window: the answers built from a probe outcome or a reader watch key.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "commands/reader_watch_key.h"
#include "ipc/call.h"
#include "pkcs11/probe.h"
#include "pkcs11/records.h"
#include "runtime/runtime.h"
#include "trust_store/legal_note_context.h"

namespace dravik_zozo_derez::commands {

using Value = ipc::Value;
using ProbeJob = runtime::JobOutcome<dravik_qes_core::pkcs11::ProbeOutcome>;

inline constexpr const char* kProbeFailedPrefix = "probe görevi başarısız: ";
inline constexpr const char* kCertNotFoundText = "Sertifika kartta bulunamadı. Kart listesini yenileyin.";
inline constexpr const char* kTokenLogTarget = "dravik_zozo_derez::commands::token";

// {"middleware_found","middleware","token_present","cert_count","excluded"}; never fails.
Value token_status_answer(const ProbeJob& probe);

// The probe's certificates, or "probe görevi başarısız: " and the job's description.
std::expected<std::vector<dravik_qes_core::pkcs11::CertInfo>, std::string> probe_certificates(const ProbeJob& probe);

// Every certificate of the probe as its CertView.
std::expected<Value, std::string> list_certificates_all_answer(const ProbeJob& probe);

// The qualified certificates of the probe with their legal-note verdict, after an
// audit record of the listing; `trust` is asked once, after a successful probe.
std::expected<Value, std::string> list_certificates_answer(const ProbeJob& probe,
                                                          const std::function<trust_store::LegalNoteTrust()>& trust);

// {"kind":"key","key":..,"any_card":..} or {"kind":"probe","every_ms":30000}.
Value token_watch_key_answer(const runtime::JobOutcome<std::optional<WatchKey>>& job);

// What show_certificate needs of the system, replaceable in tests.
struct CertificateViewer {
  std::function<std::expected<std::filesystem::path, std::string>()> temp_folder;
  std::function<std::expected<void, std::string>(const std::filesystem::path&)> open_file;
};

// The private temporary folder and the desktop's default application (GIO, argv only).
CertificateViewer system_certificate_viewer();

// The detail of a certificate, for when the viewer cannot be used.
Value certificate_detail(const dravik_qes_core::pkcs11::CertInfo& info);

// {"kind":"opened"} when the viewer took the file, else {"kind":"detail","detail":{...}}.
std::expected<Value, std::string> show_certificate_answer(const ProbeJob& probe, const std::string& thumbprint,
                                                          const CertificateViewer& viewer);

}  // namespace dravik_zozo_derez::commands
