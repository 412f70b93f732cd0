/*
 * Evaluates the counter-signatures found in a signer's unsigned attributes and appends one report
 * for each. Every counter-signer is wrapped in a SignedData built here, so the ordinary signature
 * evaluation can judge it with the parent's signature value as the signed content. The function
 * then calls itself for that counter-signer's own attributes, with the CounterSignatureRun
 * carrying the count and the flags through the whole recursion.
 */
#include "verify/counter_signatures.h"

#include <string>

#include "asn1/der.h"
#include "verify/signature_eval.h"

namespace dravik_qes_core::verify {
namespace {

namespace der = asn1::der;

constexpr std::string_view kCounterSignatureOid = "1.2.840.113549.1.9.6";
constexpr std::string_view kMismatchText = "Seri imza (karşı imza), imzaladığı imzanın değeriyle eşleşmiyor.";
constexpr std::string_view kFormatText = "Seri imza (karşı imza) yapısı okunamadı.";

// A SignedData with the parent's certificates and the counter-signer's SignerInfo, as the evaluation reads one.
x509::Der counter_signed_data(const std::vector<x509::Der>& certificates, const x509::Der& signer_info) {
  // The fields follow the order SignedData prescribes: version, digest algorithms (an empty SET),
  // then a content type without content, since the signed bytes are handed over separately.
  std::vector<x509::Der> fields = {der::integer_from_content({1}), der::tlv(0x31, x509::Der{}),
                                   der::sequence({der::oid("1.2.840.113549.1.7.1")})};
  // The certificates field is optional, so it is left out when there are none.
  if (!certificates.empty()) {
    x509::Der content;
    for (const auto& c : certificates) content.insert(content.end(), c.begin(), c.end());
    fields.push_back(der::tlv(0xA0, content));
  }
  fields.push_back(der::tlv(0x31, signer_info));
  return der::sequence({der::oid("1.2.840.113549.1.7.2"), der::tlv(0xA0, der::sequence(fields))});
}

}  // namespace

void evaluate_counter_signatures(CounterSignatureRun& run, const cms::SignerInfo& parent, std::uint64_t parent_index,
                                 std::uint64_t depth, const SignerEvidence& material, const CounterSignatureEnv& env,
                                 std::vector<SignatureReport>& reports) {
  if (!parent.unsigned_attrs) return;
  struct Counter {
    x509::Der der;
    cms::SignerInfo info;
  };
  // Parsing all values before evaluating the first means unreadable is set for this parent even if
  // a limit then stops the loop.
  std::vector<Counter> counters;
  for (const cms::Attribute& attr : *parent.unsigned_attrs) {
    if (attr.type != kCounterSignatureOid) continue;
    for (const auto& value : attr.values) {
      auto si = cms::signer_info_parse(value);
      if (!si) {
        run.unreadable = true;
        continue;
      }
      counters.push_back({value, std::move(*si)});
    }
  }
  for (const Counter& c : counters) {
    // Depth 5 is still evaluated and depth 6 is not. The flag is set only when a counter-signature
    // is actually left out, because the loop body does not run for a signer without any.
    if (depth > kCounterSignatureMaxDepth || run.added >= kCounterSignatureMaxCount) {
      run.limit_reached = true;
      return;
    }
    const x509::Der cms = counter_signed_data(env.parent_certificates, c.der);
    SignatureInput in;
    in.cms = cms;
    in.container = ContainerKind::CounterSigner;
    in.signed_content = parent.signature;
    SignatureReport r;
    evaluate_signature(r, in, env.anchors, counter_sig_context(material), env.now, false, false, {});
    if (r.sub_indication == SubIndication::HashFailure) r.note = std::string(kMismatchText);
    if (r.sub_indication == SubIndication::FormatFailure) r.note = std::string(kFormatText);
    r.parent_index = parent_index;
    r.relation = SignatureRelation::Counter;
    // The report must be in the vector before the recursion, which names it as parent by its
    // index, reports.size() - 1. An index stays valid when the vector grows, a reference would
    // not.
    reports.push_back(std::move(r));
    ++run.added;
    evaluate_counter_signatures(run, c.info, reports.size() - 1, depth + 1, material, env, reports);
  }
}

}  // namespace dravik_qes_core::verify
