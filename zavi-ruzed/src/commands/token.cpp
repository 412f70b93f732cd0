/*
 * Turns the outcome of a token probe into the JSON answers of the token commands. The certificate
 * commands all start from probe_certificates, which makes a failed job into an error text, while
 * the status answer reports a failed job as "no token" instead. The two list commands differ in
 * that one shows every certificate and the other keeps the qualified ones and leaves an audit
 * record. Showing a certificate writes it to a temporary file for the system viewer and falls back
 * to a JSON detail when that does not work.
 */
#include "commands/token.h"



#include "audit/audit_log.h"
#include "commands/qualified_cert.h"
#include "commands/temp_cert_files.h"
#include "logging/log.h"
#include "pkcs11/record_json.h"
#include "platform/shell/default_app.h"
#include "trust/qc_classify.h"

namespace dravik_zozo_derez::commands {
namespace pk = dravik_qes_core::pkcs11;
namespace trust = dravik_qes_core::trust;
namespace {

// An empty result means the certificate is not excluded, which certificate_detail reports as
// is_nes true.
std::optional<std::string> exclusion_of(const std::vector<std::uint8_t>& der) {
  if (auto kind = trust::qc_classify(der, false)) return std::string(trust::exclusion_kind_name(*kind));
  return std::nullopt;
}

// An id outside the table comes back unchanged, so "0.4.0.1862.1.7" is shown as the number itself
// and no statement is lost.
std::string statement_name(const std::string& oid) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"0.4.0.1862.1.1", "QcCompliance"},      {"0.4.0.1862.1.2", "QcLimitValue"}, {"0.4.0.1862.1.3", "QcRetentionPeriod"},
      {"0.4.0.1862.1.4", "QcSSCD"},            {"0.4.0.1862.1.5", "QcPDS"},        {"0.4.0.1862.1.6", "QcType"}};
  for (const auto& [id, name] : kNames) {
    if (oid == id) return name;
  }
  return oid;
}

}  // namespace

Value token_status_answer(const ProbeJob& probe) {
  Value out = Value::object();
  Value excluded = Value::array();
  // A failed job gives the same five keys as a good one, so the page needs no separate case for
  // it.
  if (!probe) {
    out["middleware_found"] = false;
    out["middleware"] = nullptr;
    out["token_present"] = false;
    out["cert_count"] = 0;
    out["excluded"] = std::move(excluded);
    return out;
  }
  // One name is added for each excluded certificate, repeats included: three certificates with two
  // excluded for the same reason give cert_count 3 and that name twice.
  for (const auto& cert : probe->certs) {
    if (auto name = exclusion_of(cert.der)) excluded.push_back(*name);
  }
  out["middleware_found"] = probe->middleware_found;
  out["middleware"] = probe->middleware ? Value(*probe->middleware) : Value(nullptr);
  out["token_present"] = probe->token_present;
  out["cert_count"] = probe->certs.size();
  out["excluded"] = std::move(excluded);
  return out;
}

// The list is copied out of the probe, so callers own what they get and may keep pointers into it
// as long as their copy lives.
std::expected<std::vector<pk::CertInfo>, std::string> probe_certificates(const ProbeJob& probe) {
  if (!probe) return std::unexpected(std::string(kProbeFailedPrefix) + probe.error().message);
  return probe->certs;
}

// Nothing is filtered here and no audit record is written, unlike in list_certificates_answer.
std::expected<Value, std::string> list_certificates_all_answer(const ProbeJob& probe) {
  auto certs = probe_certificates(probe);
  if (!certs) return std::unexpected(certs.error());
  std::vector<pk::CertView> views;
  views.reserve(certs->size());
  for (const auto& cert : *certs) views.push_back(qc_statement_check(cert));
  std::string text;
  // The shared writer produces JSON text, which is parsed back into a Value so that the field
  // layout is kept in one place.
  if (auto w = pk::write_cert_view_list_json(views, pk::string_sink(text)); !w) return std::unexpected(w.error());
  return Value::parse(text);
}

std::expected<Value, std::string> list_certificates_answer(const ProbeJob& probe,
                                                          const std::function<trust_store::LegalNoteTrust()>& trust) {
  auto certs = probe_certificates(probe);
  if (!certs) return std::unexpected(certs.error());
  // Recorded after the probe succeeded but before any filtering, so a listing that ends up empty
  // is recorded as well.
  dravik_qes_core::audit::audit_record({.action = dravik_qes_core::audit::AuditAction::ListCerts, .success = true});
  // One snapshot serves the whole loop, so every certificate is judged against the same trust
  // state.
  const trust_store::LegalNoteTrust snapshot = trust();
  std::vector<trust::Der> pool;
  pool.reserve(certs->size());
  // The pool takes all certificates of the probe, also those that will not be listed, because each
  // one is judged with the whole set at hand.
  for (const auto& cert : *certs) pool.push_back(cert.der);
  std::vector<pk::CertView> views;
  for (const auto& cert : *certs) {
    // An empty view drops the certificate from the answer without an error.
    if (auto view = cert_qualified_view(pool, snapshot, cert)) views.push_back(std::move(*view));
  }
  std::string text;
  if (auto w = pk::write_cert_view_list_json(views, pk::string_sink(text)); !w) return std::unexpected(w.error());
  return Value::parse(text);
}

Value token_watch_key_answer(const runtime::JobOutcome<std::optional<WatchKey>>& job) {
  Value out = Value::object();
  // The key is used only when the job succeeded and also found one. Both other cases tell the page
  // to probe at intervals of 30000 ms, which is 30 seconds.
  if (job && job->has_value()) {
    out["kind"] = "key";
    out["key"] = (*job)->key;
    out["any_card"] = (*job)->any_card;
  } else {
    out["kind"] = "probe";
    out["every_ms"] = 30000;
  }
  return out;
}

CertificateViewer system_certificate_viewer() {
  return CertificateViewer{private_temp_folder, dravik_platform::open_with_default_app};
}

Value certificate_detail(const pk::CertInfo& info) {
  Value d = Value::object();
  // The DER is parsed a second time for the fields that CertInfo is not asked for here. If that
  // fails, the serial is an empty string and the three lists are empty, but all keys are still
  // present.
  auto policy = trust::cert_info_build(info.der);
  d["thumbprint"] = info.thumbprint;
  d["subject"] = info.subject;
  d["issuer"] = info.issuer;
  d["serial_hex"] = policy ? policy->serial_hex : std::string();
  d["valid_from"] = info.valid_from;
  d["valid_to"] = info.valid_to;
  Value key_usage = Value::array(), policies = Value::array(), statements = Value::array();
  if (policy) {
    for (const auto& k : policy->key_usage) key_usage.push_back(k);
    for (const auto& p : policy->policy_oids) policies.push_back(p);
    for (const auto& s : policy->qc_statements) statements.push_back(statement_name(s));
  }
  d["key_usage"] = std::move(key_usage);
  d["policy_oids"] = std::move(policies);
  d["qc_statements"] = std::move(statements);
  auto exclusion = exclusion_of(info.der);
  d["is_nes"] = !exclusion.has_value();
  d["exclusion"] = exclusion ? Value(*exclusion) : Value(nullptr);
  return d;
}

// A failed probe and an unknown thumbprint are errors. From the moment the certificate is found
// the call gives an answer, either "opened" or "detail".
std::expected<Value, std::string> show_certificate_answer(const ProbeJob& probe, const std::string& thumbprint,
                                                          const CertificateViewer& viewer) {
  auto certs = probe_certificates(probe);
  if (!certs) return std::unexpected(certs.error());
  const pk::CertInfo* found = nullptr;
  for (const auto& cert : *certs) {
    if (cert.thumbprint == thumbprint) {
      // Points into the local copy in certs, which outlives every use below.
      found = &cert;
      break;
    }
  }
  if (found == nullptr) return std::unexpected(std::string(kCertNotFoundText));

  // The file is written new in the private folder and handed to the viewer by
  // argv; anything that fails falls back to the detail answer.
  auto written = [&]() -> std::expected<std::filesystem::path, std::string> {
    auto folder = viewer.temp_folder();
    if (!folder) return std::unexpected(folder.error());
    // The sweep comes before the new file is written, so it cannot remove that file.
    sweep_temp_cert_files(*folder);
    auto name = temp_cert_file_name();
    if (!name) return std::unexpected(name.error());
    std::filesystem::path file = *folder / *name;
    if (auto w = write_new_file(file, found->der); !w) return std::unexpected(w.error());
    return file;
  }();
  if (!written) {
    dravik_qes_core::logging::warn(kTokenLogTarget, "show_certificate: temp write failed: {}", written.error());
  } else if (auto opened = viewer.open_file(*written); !opened) {
    dravik_qes_core::logging::warn(kTokenLogTarget, "show_certificate: OS viewer unavailable: {}", opened.error());
  } else {
    Value out = Value::object();
    out["kind"] = "opened";
    return out;
  }
  Value out = Value::object();
  out["kind"] = "detail";
  out["detail"] = certificate_detail(*found);
  return out;
}

}  // namespace dravik_zozo_derez::commands
