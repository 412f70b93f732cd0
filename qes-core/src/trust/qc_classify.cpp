/*
 * Decodes a certificate into one record of serial, key usage, policies and statements, then puts
 * the record through a fixed sequence of tests in which the first match decides. An empty answer
 * means the certificate is accepted; otherwise the answer is the reason for exclusion. Key usage,
 * policies or statements that do not decode leave no record, which qc_classify reports as
 * ParseError. Unreadable legislation is merely flagged, because it matters just to the last tests,
 * which a certificate with an accepted policy does not reach.
 */
#include "trust/qc_classify.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <memory>

#include "asn1/der.h"
#include "asn1/oid_text.h"
#include "trust/chain.h"
#include "trust/qc_lists.h"
#include "trust/qc_statements.h"

namespace dravik_qes_core::trust {
namespace {

// One of these among the policies is enough for acceptance once the seal, non-repudiation and type
// tests are passed. The match is exact, so an identifier below one of them does not count.
constexpr std::array<std::string_view, 9> kNesPolicies = {
    "2.16.792.1.2.1.1.5.7.1.1", "2.16.792.1.2.1.1.5.7.1.8", "2.16.792.3.0.1.1.1.2",
    "2.16.792.3.0.1.1.1.3",     "2.16.792.3.0.3.1.1.1",     "2.16.792.3.0.4.1.1.1",
    "2.16.792.3.0.10.10.1.1",   "2.16.792.3.0.60.1.1.1",    "2.16.792.3.0.61.1.1.1"};
constexpr std::array<std::string_view, 2> kKamuSmSealPolicies = {"2.16.792.1.2.1.1.5.7.1.10",
                                                                 "2.16.792.1.2.1.1.5.7.4.1"};
constexpr std::array<std::string_view, 2> kBtkSealPolicies = {"2.16.792.1.61.0.1.5070.2.1",
                                                              "2.16.792.1.61.0.1.5070.2.2"};
// The position is the bit number in the mask from key_usage_bits, so the order must stay: a mask
// of 0x03 gives digitalSignature and nonRepudiation.
constexpr std::array<std::string_view, 9> kKeyUsageNames = {
    "digitalSignature", "nonRepudiation", "keyEncipherment", "dataEncipherment", "keyAgreement",
    "keyCertSign",      "cRLSign",        "encipherOnly",    "decipherOnly"};

constexpr std::uint8_t kTagOid = 0x06;
constexpr std::uint8_t kTagSequence = 0x30;
constexpr std::uint8_t kTagPrintable = 0x13;

template <class List>
bool contains(const List& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

template <class Table>
bool any_in(const std::vector<std::string>& list, const Table& table) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return contains(table, s); });
}

// Reads the qcStatements extension value into the record; false when it does not decode.
bool read_qc_statements(std::span<const std::uint8_t> value, CertPolicyInfo& info) {
  auto read = decode_qc_statements(value);
  if (!read) return false;
  info.has_qc_statements = true;
  info.qc_statements.clear();
  for (const auto& st : *read) info.qc_statements.push_back(st.id);
  for (const auto& st : *read) {
    if (st.id == "0.4.0.1862.1.6") {
      // A second types statement fails the whole read, even when the first one listed nothing,
      // since the optional is engaged by then.
      if (info.qc_types) return false;
      std::vector<std::string> types;
      // Without statementInfo the list is engaged but empty. That differs from no statement at
      // all: qc_classify lets an absent list pass and excludes an empty one as SealOrWeb.
      if (st.info) {
        if (st.info->tag != kTagSequence) return false;
        auto oids = asn1::der::split_elements(st.info->content);
        if (!oids) return false;
        for (const asn1::der::Tlv& o : *oids) {
          if (o.tag != kTagOid) return false;
          auto t = asn1::oid_of_element(o.whole.data(), o.whole.size());
          if (!t) return false;
          types.push_back(*t);
        }
      }
      info.qc_types = std::move(types);
    } else if (st.id == "0.4.0.1862.1.7") {
      // Unlike the types above, a malformed country list does not fail the read. It sets a flag
      // instead, so that a certificate accepted by its policy is not lost over it.
      bool ok = false;
      std::vector<std::string> countries;
      if (st.info && st.info->tag == kTagSequence) {
        if (auto items = asn1::der::split_elements(st.info->content)) {
          ok = true;
          for (const asn1::der::Tlv& c : *items) {
            if (c.tag != kTagPrintable || !asn1::der::printable_string_chars(c.content)) {
              ok = false;
              break;
            }
            countries.emplace_back(c.content.begin(), c.content.end());
          }
        }
      }
      if (ok) {
        // A later readable statement replaces the countries of an earlier one, while the
        // unreadable flag, once set, stays set.
        info.qc_legislation = std::move(countries);
      } else {
        info.qc_legislation_unreadable = true;
      }
    }
  }
  return true;
}

}  // namespace

// The enum value is the index into the table, so a new kind needs its name at the same position.
std::string_view exclusion_kind_name(ExclusionKind kind) {
  static constexpr std::array<std::string_view, 8> kNames = {
      "NO_QC_STATEMENTS", "NO_NES_POLICY", "NO_NON_REPUDIATION", "PARSE_ERROR",
      "SEAL_OR_WEB",      "NO_QSCD",       "NON_EU_LEGISLATION", "SEAL_CERTIFICATE"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::optional<CertPolicyInfo> cert_info_build(std::span<const std::uint8_t> der_bytes) {
  const unsigned char* p = der_bytes.data();
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der_bytes.size())),
                                                   X509_free);
  if (!cert) return std::nullopt;
  CertPolicyInfo info;
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert.get());
  unsigned char* enc = nullptr;
  int enc_len = i2d_ASN1_INTEGER(serial, &enc);
  if (enc_len <= 0) return std::nullopt;
  // OPENSSL_free is a macro and cannot be passed as a deleter, hence the lambda.
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> enc_guard(enc, [](unsigned char* b) { OPENSSL_free(b); });
  // Skips tag and length so that just the content octets are printed. The sign octet stays: serial
  // 128 is encoded 02 02 00 80 and becomes "0080".
  auto el = asn1::der::read_element(enc, static_cast<std::size_t>(enc_len));
  if (!el) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < el->content_len; ++i) {
    const unsigned char b = enc[el->header_len + i];
    info.serial_hex.push_back(kHex[b >> 4]);
    info.serial_hex.push_back(kHex[b & 0x0f]);
  }

  const int count = X509_get_ext_count(cert.get());
  for (int i = 0; i < count; ++i) {
    X509_EXTENSION* ext = X509_get_ext(cert.get(), i);
    const std::string id = asn1::oid_dotted(X509_EXTENSION_get_object(ext));
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(ext);
    const unsigned char* vp = ASN1_STRING_get0_data(value);
    const auto vlen = static_cast<std::size_t>(ASN1_STRING_length(value));
    if (id == "2.5.29.15") {
      // One keyUsage decoder for the whole program: a DER BIT STRING of at most 16 bits.
      auto bits = x509::key_usage_bits(std::span<const std::uint8_t>(vp, vlen));
      if (!bits) return std::nullopt;
      info.key_usage.clear();
      for (std::size_t bit = 0; bit < kKeyUsageNames.size(); ++bit) {
        if (*bits & (1u << bit)) info.key_usage.emplace_back(kKeyUsageNames[bit]);
      }
      // Bit 1 is the nonRepudiation entry of kKeyUsageNames. Without a keyUsage extension the flag
      // keeps its false default, and qc_classify answers NoNonRepudiation.
      info.non_repudiation = (*bits & (1u << 1)) != 0;
    } else if (id == "2.5.29.32") {
      const unsigned char* q = vp;
      std::unique_ptr<CERTIFICATEPOLICIES, decltype(&CERTIFICATEPOLICIES_free)> pols(
          d2i_CERTIFICATEPOLICIES(nullptr, &q, static_cast<long>(vlen)), CERTIFICATEPOLICIES_free);
      // The decoder stops after one structure, so the pointer is compared with the end to refuse
      // trailing bytes.
      if (!pols || q != vp + vlen) return std::nullopt;
      info.policy_oids.clear();
      for (int k = 0; k < sk_POLICYINFO_num(pols.get()); ++k) {
        info.policy_oids.push_back(asn1::oid_dotted(sk_POLICYINFO_value(pols.get(), k)->policyid));
      }
    } else if (id == kQcStatementsOid) {
      if (!read_qc_statements({vp, vlen}, info)) return std::nullopt;
    }
  }
  return info;
}

std::optional<ExclusionKind> qc_classify(std::span<const std::uint8_t> der_bytes, bool require_nes_policy) {
  auto info = cert_info_build(der_bytes);
  if (!info) return ExclusionKind::ParseError;
  // Seal policies come first, so that a seal certificate is named as such even if it also carries
  // an accepted signing policy or lacks non-repudiation.
  if (any_in(info->policy_oids, kKamuSmSealPolicies)) return ExclusionKind::SealCertificate;
  if (any_in(info->qc_statements, kBtkSealPolicies)) return ExclusionKind::SealCertificate;
  if (any_in(info->policy_oids, kBtkSealPolicies)) return ExclusionKind::SealCertificate;
  if (!info->non_repudiation) return ExclusionKind::NoNonRepudiation;
  if (info->qc_types && !list_contains(*info->qc_types, "0.4.0.1862.1.6.1")) return ExclusionKind::SealOrWeb;
  // Acceptance here skips everything below, including the device and legislation tests, and does
  // not depend on require_nes_policy.
  if (any_in_btk_nes_arc(info->policy_oids) || any_in(info->policy_oids, kNesPolicies)) return std::nullopt;
  if (any_in_btk_nes_arc(info->qc_statements)) return std::nullopt;
  // With require_nes_policy set, this branch ends the classification. The reason depends on
  // whether the extension was there: a certificate without it gets NoQcStatements, one with it
  // gets NoNesPolicy.
  if (require_nes_policy || !list_contains(info->qc_statements, "0.4.0.1862.1.1")) {
    return info->has_qc_statements ? ExclusionKind::NoNesPolicy : ExclusionKind::NoQcStatements;
  }
  // Either the statement or the policy is sufficient; NoQscd needs both to be missing.
  if (!list_contains(info->qc_statements, "0.4.0.1862.1.4") && !list_contains(info->policy_oids, "0.4.0.194112.1.2")) {
    return ExclusionKind::NoQscd;
  }
  if (info->qc_legislation_unreadable) return ExclusionKind::ParseError;
  // A certificate that names no country passes, because the test is false for an empty list.
  if (any_outside_eu_eea(info->qc_legislation)) return ExclusionKind::NonEuLegislation;
  return std::nullopt;
}

}  // namespace dravik_qes_core::trust
