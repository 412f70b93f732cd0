// The certificate tables compiled into the program, the sets built from them and the provider list.
#include <mutex>

#include "trust/anchor_rows.h"
#include "trust/anchors.h"

namespace dravik_qes_core::trust {
namespace {

std::span<const std::uint8_t> row_bytes(const EmbeddedAnchorRow& row) { return {row.bytes, *row.size}; }

std::vector<Der> table(std::string_view name) {
  std::vector<Der> out;
  for (const EmbeddedAnchorRow& row : embedded_anchor_rows()) {
    if (row.table != name) continue;
    if (auto der = pem_to_der(row_bytes(row))) out.push_back(std::move(*der));
  }
  return out;
}

void append(std::vector<Der>& to, std::vector<Der> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

struct ProviderPrefix {
  std::string_view prefix;
  std::string_view label;
};
constexpr ProviderPrefix kProviders[] = {
    {"arkimza-", "ArkSigner"}, {"ayyildiz-", "Ayyıldız"}, {"egmsm-", "Emniyet Genel Müdürlüğü"},
    {"eguven-", "E-Güven"},    {"eimzatr-", "EİMZATR"},   {"etugra-", "E-Tuğra"},
    {"kamusm-", "Kamu SM"},    {"turkcell-", "E-Güven"},  {"turktelekom-", "E-Güven"},
    {"turktrust-", "TÜRKTRUST"},
};

const std::vector<std::pair<Der, std::string>>& provider_list() {
  static const std::vector<std::pair<Der, std::string>> list = [] {
    std::vector<std::pair<Der, std::string>> out;
    for (std::string_view name : {std::string_view("embedded_tr_roots"), std::string_view("embedded_sub_cas")}) {
      for (const EmbeddedAnchorRow& row : embedded_anchor_rows()) {
        if (row.table != name) continue;
        if (auto entry = anchor_provider_label(AnchorRow{row.file_name, row_bytes(row)})) out.push_back(std::move(*entry));
      }
    }
    return out;
  }();
  return list;
}

}  // namespace

std::vector<Der> embedded_tr_roots() { return table("embedded_tr_roots"); }
std::vector<Der> embedded_intl_roots_1() { return table("embedded_intl_roots_1"); }
std::vector<Der> embedded_intl_roots_2() { return table("embedded_intl_roots_2"); }
std::vector<Der> embedded_own_pki() { return table("embedded_own_pki"); }
std::vector<Der> embedded_sub_cas() { return table("embedded_sub_cas"); }

std::vector<Der> timestamp_anchor_set() {
  std::vector<Der> out = embedded_tr_roots();
  append(out, embedded_intl_roots_1());
  append(out, embedded_intl_roots_2());
  return out;
}

std::vector<Der> embedded_anchor_set() {
  std::vector<Der> out = timestamp_anchor_set();
  append(out, embedded_own_pki());
  return out;
}

std::vector<Der> kamusm_anchor_set() {
  std::vector<Der> out;
  for (const EmbeddedAnchorRow& row : embedded_anchor_rows()) {
    if (row.table != "embedded_tr_roots" || !row.file_name.starts_with("kamusm-")) continue;
    if (auto der = pem_to_der(row_bytes(row))) out.push_back(std::move(*der));
  }
  return out;
}

const std::vector<x509::ParsedCert>& embedded_sub_cas_parsed() {
  // Function-local statics are initialised once, thread-safely, and then only read.
  static const std::vector<x509::ParsedCert> parsed = [] {
    std::vector<x509::ParsedCert> out;
    for (const Der& der : embedded_sub_cas()) {
      if (auto cert = x509::parse_certificate(der)) out.push_back(std::move(*cert));
    }
    return out;
  }();
  return parsed;
}

const AnchorIndex& embedded_anchor_index() {
  static const AnchorIndex index = anchor_index_build(embedded_anchor_set());
  return index;
}

std::optional<std::pair<Der, std::string>> anchor_provider_label(const AnchorRow& row) {
  const ProviderPrefix* match = nullptr;
  for (const ProviderPrefix& p : kProviders) {
    if (row.file_name.starts_with(p.prefix)) {
      match = &p;
      break;
    }
  }
  if (match == nullptr) return std::nullopt;
  auto der = pem_to_der(row.bytes);
  if (!der) return std::nullopt;
  auto cert = x509::parse_certificate(*der);
  if (!cert) return std::nullopt;
  Der subject = x509::name_der(X509_get_subject_name(cert->get()));
  if (subject.empty()) return std::nullopt;
  return std::make_pair(std::move(subject), std::string(match->label));
}

std::optional<std::string> provider_label_for_issuer(std::span<const std::uint8_t> issuer_name_der) {
  for (const auto& [name, label] : provider_list()) {
    if (std::equal(name.begin(), name.end(), issuer_name_der.begin(), issuer_name_der.end())) return label;
  }
  return std::nullopt;
}

}  // namespace dravik_qes_core::trust
