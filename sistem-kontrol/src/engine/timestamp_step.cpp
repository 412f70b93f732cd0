/*
 * Tests whether the timestamp server and the certificate revocation servers can be reached, and
 * puts both answers into one row. The body runs inside the engine loop and postpones the
 * revocation part when cert_readable is requested in the same call. The refresh then probes those
 * servers after the loop, using the hosts that the certificate hook stored. The probe result, the
 * recognised hosts and the count of unrecognised ones live in the CheckRun, so a later call on a
 * kept run can use them.
 */
#include "engine/timestamp_step.h"

#include <chrono>
#include <limits>
#include <string>

#include "checks/cert/cert_steps.h"
#include "revocation/cert_hosts.h"
#include "revocation/host_probe.h"
#include "url/probe_policy.h"

namespace dravik_sistem_kontrol::engine {
namespace {

using Id = CheckItemId;

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ", ";
    out += parts[i];
  }
  return out;
}

StepOutcome with_raw(StepOutcome row, std::string raw) {
  row.raw = std::move(raw);
  return row;
}

// Accepts null, so the result of find_row can be passed in directly.
bool passed_or_warned(const StepOutcome* row) {
  return row != nullptr && (row->status == StepStatus::Pass || row->status == StepStatus::Warn);
}

}  // namespace

// The first matching case wins: timestamp failure, postponed revocation, the certificate's own
// servers, the fallback list, then pass. Reordering them would let a milder message hide a more
// serious one.
StepOutcome summarize_timestamp_revocation(const real::RevocationProbe& p) {
  // One unreachable host out of five on the fallback list begins as "iptal: yedek liste 1/5
  // ulaşılamadı", with the host in brackets; an empty list shows as [].
  std::string raw = "iptal: yedek liste " + std::to_string(p.fallback_unreachable.size()) + "/" +
                    std::to_string(p.fallback_probed) + " ulaşılamadı [" + join(p.fallback_unreachable) +
                    "]; sertifika sunucuları " + std::to_string(p.cert_unreachable.size()) + "/" +
                    std::to_string(p.cert_probed) + " ulaşılamadı [" + join(p.cert_unreachable) + "]";
  // With 3 hosts probed and 2 skipped this adds "5 adresten ilk 3 denendi".
  if (p.cert_skipped > 0) {
    raw += "; " + std::to_string(p.cert_skipped + p.cert_probed) + " adresten ilk " + std::to_string(p.cert_probed) +
           " denendi";
  }
  if (p.unrecognised_hosts > 0) {
    raw += "; tanınmayan iptal sunucusu, yoklanmadı (" + std::to_string(p.unrecognised_hosts) + ")";
  }
  if (p.tsa_not_probed) raw += "; zaman damgası sunucusu: yoklanmadı";

  const std::string tsa_sentence =
      p.tsa_not_probed ? "Zaman damgası sunucunuz genel ağda olmadığı ya da standart dışı bir bağlantı noktası "
                         "kullandığı için bağlantı denenmedi."
                       : "Zaman damgası sunucusu adresinden yanıt alındı. Bu yalnız bir bağlantı denemesidir; zaman "
                         "damgası alınmadı.";
  // Stands before the deferred case so that an unreachable timestamp server is reported at once,
  // without waiting for the certificate step.
  if (p.tsa_failure) {
    return with_raw(outcome_fail(Id::TimestampRevocation, RemedyCode::TsaErisilemiyor,
                                 "Zaman damgası sunucusuna ulaşılamıyor: " + *p.tsa_failure + "."),
                    raw);
  }
  // Has no raw text, since no revocation server has been tried yet. The row built by the refresh
  // does have one, so same_row sees a difference and the final row is sent.
  if (p.deferred) {
    return outcome_pass(Id::TimestampRevocation,
                        tsa_sentence + " İptal sunucularına bağlantı, sertifika adımından sonra denenir.");
  }
  // These servers belong to the user's own certificate, so one unreachable host fails the step.
  // The fallback list below may not include the user's server and gives just a warning.
  if (!p.cert_unreachable.empty()) {
    return with_raw(outcome_fail(Id::TimestampRevocation, RemedyCode::IptalSunucusuErisilemiyor,
                                 "Sertifikanızın iptal (OCSP/CRL) sunucusuna ulaşılamıyor: " +
                                     join(p.cert_unreachable) + "."),
                    raw);
  }
  if (!p.fallback_unreachable.empty()) {
    return with_raw(outcome_warn(Id::TimestampRevocation, RemedyCode::IptalSunucusuErisilemiyor,
                                 std::to_string(p.fallback_unreachable.size()) + "/" +
                                     std::to_string(p.fallback_probed) +
                                     " iptal sunucusuna ulaşılamıyor. Sizin sertifikanızın sunucusu farklı olabilir; "
                                     "kart takılıyken yeniden deneyin."),
                    raw);
  }
  std::string detail = tsa_sentence;
  // Without any probed host (0 + 0) the sentence about an answer would be untrue, so it is left
  // out.
  if (p.fallback_probed + p.cert_probed > 0) {
    detail += " İptal sunucusu adresinden yanıt alındı. Bu yalnız bir bağlantı denemesidir; iptal sorgusu yapılmadı "
              "ve sertifikanızın iptal durumu bu ekranda denetlenmedi.";
  }
  if (p.unrecognised_hosts > 0) {
    detail += " Sertifikanızdaki iptal sunucusu adresi uygulamanın bildiği adresler arasında değil; bu yüzden "
              "bağlantı denenmedi. Bu bir hata olmayabilir.";
  }
  return with_raw(outcome_pass(Id::TimestampRevocation, detail), raw);
}

// Fills the two timestamp fields of the probe and resets them first, so no earlier answer
// survives. Both stay unset when the server was reached or the target is of another kind.
void probe_timestamp_target(const CheckTargets& targets, const CheckRun& run, const real::NetEnv& net,
                            real::RevocationProbe& probe) {
  probe.tsa_failure.reset();
  probe.tsa_not_probed = false;
  if (std::holds_alternative<TsaDravikProxy>(targets.tsa)) {
    // Makes no connection for the proxy: the dravik_api row, which comes earlier in run order,
    // already answers the question. An absent, skipped or warned row is not taken as a failure.
    const StepOutcome* api = find_row(run, Id::DravikApi);
    if (api != nullptr && api->status == StepStatus::Fail) probe.tsa_failure = std::string(kDravikTsaName);
    return;
  }
  const auto* direct = std::get_if<TsaDirect>(&targets.tsa);
  if (direct == nullptr) return;
  auto target = dravik_qes_core::url::probe_url_check(direct->url);
  // An address the probe policy refuses, or one without a host, is reported as not probed and not
  // as unreachable.
  if (!target || !target->url.host) {
    probe.tsa_not_probed = true;
    return;
  }
  const std::string host = *target->url.host;
  std::expected<void, real::NetError> reached;
  if (target->url.scheme == "https") {
    // The request goes to the root of the host and drops the path of the configured address. Any
    // reply counts as reached, because its status is not looked at.
    auto reply = net.http_head_within("https://" + host + "/", std::chrono::nanoseconds::max());
    if (!reply) reached = std::unexpected(reply.error());
  } else {
    // Port 0 means the address gave none to use, so 80 is taken.
    const std::uint16_t port = target->port != 0 ? target->port : 80;
    reached = net.tcp_reach(host, port);
  }
  if (reached) return;
  // Blocked means that no connection was tried, which says nothing about the server. Other errors
  // name the host as the failure.
  if (reached.error().kind == real::NetError::Kind::Blocked) {
    probe.tsa_not_probed = true;
  } else {
    probe.tsa_failure = host;
  }
}

StepOutcome timestamp_revocation_body(StepContext& ctx) {
  // Returns before touching the run. The engine's refresh pass ignores a skipped row, so no probe
  // follows later either.
  if (ctx.targets.edition_flag || std::holds_alternative<TsaNotApplicable>(ctx.targets.tsa)) {
    return outcome_skipped(Id::TimestampRevocation, "Zaman damgası ve iptal kontrolü bu uygulamada " +
                                                        ctx.targets.web_domain + " sunucusunda yapılır.");
  }
  real::RevocationProbe probe;
  probe_timestamp_target(ctx.targets, ctx.run, ctx.env.net(), probe);
  // cert_readable comes later in run order, so the certificate's hosts are not settled yet. The
  // timestamp answers are kept, everything else is reset, and deferred makes the engine call the
  // refresh.
  if (ctx.requested[step_index(Id::CertReadable)]) {
    const auto tsa_failure = std::move(probe.tsa_failure);
    const bool not_probed = probe.tsa_not_probed;
    probe = real::RevocationProbe{};
    probe.tsa_failure = tsa_failure;
    probe.tsa_not_probed = not_probed;
    probe.deferred = true;
    // A kept run may still hold the hosts of an earlier certificate read, which must not reach the
    // refresh.
    ctx.run.cert_revocation_hosts.clear();
    ctx.run.cert_unrecognised_hosts = 0;
  } else {
    // The certificate step was not requested, so its verdict is worked out here from the shared
    // diagnoses. Hosts are taken from the certificates just for a pass or warn; otherwise the host
    // lists stay empty.
    const auto& diagnoses = ctx.seen.diagnoses();
    revocation::RevocationHosts hosts;
    const StepOutcome cert = checks::cert::sk_cert_step(diagnoses);
    if (cert.status == StepStatus::Pass || cert.status == StepStatus::Warn) {
      hosts = revocation::revocation_hosts_from_certs(diagnoses);
    }
    ctx.run.cert_revocation_hosts = hosts.recognised;
    ctx.run.cert_unrecognised_hosts = hosts.unrecognised.size();
    real::RevocationProbe revoked = revocation::probe_revocation_hosts(hosts, ctx.env.net());
    // The host probe is given no timestamp target, so its result must take over the two answers
    // found above.
    revoked.tsa_failure = std::move(probe.tsa_failure);
    revoked.tsa_not_probed = probe.tsa_not_probed;
    revoked.deferred = false;
    probe = std::move(revoked);
  }
  ctx.run.revocation_probe = probe;
  return summarize_timestamp_revocation(probe);
}

// Stores what timestamp_revocation_refresh reads, so it has to run before the refresh. A failed or
// skipped certificate row clears the hosts, and those of an earlier card are not probed.
void timestamp_cert_hook(CheckRun& run, const StepOutcome& cert_row,
                         const std::vector<real::ModuleDiagnosis>& diagnoses) {
  if (cert_row.status == StepStatus::Pass || cert_row.status == StepStatus::Warn) {
    revocation::RevocationHosts hosts = revocation::revocation_hosts_from_certs(diagnoses);
    run.cert_revocation_hosts = std::move(hosts.recognised);
    run.cert_unrecognised_hosts = hosts.unrecognised.size();
  } else {
    run.cert_revocation_hosts.clear();
    run.cert_unrecognised_hosts = 0;
  }
}

// Probes the revocation servers again but not the timestamp server, whose two answers are carried
// over from the stored probe. The certificate row is looked up anew, as the loop may have replaced
// it since the body ran.
StepOutcome timestamp_revocation_refresh(StepContext& ctx) {
  revocation::RevocationHosts hosts;
  if (passed_or_warned(find_row(ctx.run, Id::CertReadable))) {
    hosts.recognised = ctx.run.cert_revocation_hosts;
    // Only their number matters to the probe and the row.
    hosts.unrecognised.assign(ctx.run.cert_unrecognised_hosts, std::string());
  }
  real::RevocationProbe fresh = revocation::probe_revocation_hosts(hosts, ctx.env.net());
  fresh.tsa_failure = ctx.run.revocation_probe.tsa_failure;
  fresh.tsa_not_probed = ctx.run.revocation_probe.tsa_not_probed;
  fresh.deferred = false;
  // Stored with deferred off, so a later call that keeps this run does not refresh again on that
  // account.
  ctx.run.revocation_probe = fresh;
  return summarize_timestamp_revocation(fresh);
}

}  // namespace dravik_sistem_kontrol::engine
