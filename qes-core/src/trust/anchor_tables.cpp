// The certificate tables compiled into the program, the sets built from them and the provider list.
#include <algorithm>
#include <mutex>

#include "trust/anchor_rows.h"
#include "trust/anchors.h"

namespace dravik_qes_core::trust {

// Held through a shared_ptr because a once_flag can be neither copied nor moved; copies of a
// BuiltinCert share this state and so share one decode.
struct BuiltinCert::Decoded {
  std::once_flag once;
  std::optional<x509::ParsedCert> cert;
};

namespace {

std::span<const std::uint8_t> row_bytes(const EmbeddedAnchorRow& row) { return {row.bytes, *row.size}; }

std::vector<Der> read_table(std::string_view name) {
  std::vector<Der> out;
  for (const EmbeddedAnchorRow& row : embedded_anchor_rows()) {
    if (row.table != name) continue;
    // pem_to_der returns bytes that are not PEM unchanged, so only PEM text that fails to decode
    // is dropped here; whether the bytes are a certificate is first looked at in builtin_of.
    if (auto der = pem_to_der(row_bytes(row))) out.push_back(std::move(*der));
  }
  return out;
}

// The tables read once per process; every call of a table or set function copies from here.
struct Tables {
  // These five initialisers run in declaration order when a Tables is constructed; the members
  // without one are filled afterwards by tables().
  std::vector<Der> tr_roots = read_table("embedded_tr_roots");
  std::vector<Der> intl_1 = read_table("embedded_intl_roots_1");
  std::vector<Der> intl_2 = read_table("embedded_intl_roots_2");
  std::vector<Der> own = read_table("embedded_own_pki");
  std::vector<Der> sub_cas = read_table("embedded_sub_cas");
  std::vector<Der> kamusm;
  std::vector<BuiltinCert> certs;
  // Indexes into `certs`, so `certs` must not be reordered or have entries removed once these are
  // recorded.
  std::vector<std::size_t> sub_ca_positions;
};

// A built-in certificate known by the subject and key bytes read in place, left undecoded. Bytes that do not
// read so strictly are decoded now, and left out when they do not decode.
std::optional<BuiltinCert> builtin_of(const Der& der) {
  BuiltinCert out;
  out.der = der;
  out.decoded = std::make_shared<BuiltinCert::Decoded>();
  if (auto fields = x509::raw_cert_fields(der)) {
    // The fields are views into the bytes that were read, so the identity takes its own copies and
    // does not depend on the caller's `der`.
    out.identity = x509::CertIdentity{Der(fields->subject.begin(), fields->subject.end()),
                                      Der(fields->spki.begin(), fields->spki.end())};
    return out;
  }
  auto cert = x509::parse_certificate(der);
  if (!cert) return std::nullopt;
  out.identity = x509::cert_identity(cert->get());
  // Spends the once_flag with the certificate already in hand, so a later parsed() returns it
  // instead of decoding the same bytes again.
  std::call_once(out.decoded->once, [&] { out.decoded->cert = std::move(*cert); });
  return out;
}

const Tables& tables() {
  // Function-local statics are initialised once, thread-safely, and then only read.
  static const Tables t = [] {
    // Nothing run in this initialiser may reach tables() again, for example through builtin_cert
    // or identity_of_der: re-entering the initialisation of a static is undefined behaviour.
    Tables out;
    for (const EmbeddedAnchorRow& row : embedded_anchor_rows()) {
      // A subset of the Turkish roots chosen by file name. It is read from the rows again because
      // the lists above keep only the DER, not the names.
      if (row.table != "embedded_tr_roots" || !row.file_name.starts_with("kamusm-")) continue;
      if (auto der = pem_to_der(row_bytes(row))) out.kamusm.push_back(std::move(*der));
    }
    for (const auto* list : {&out.tr_roots, &out.intl_1, &out.intl_2, &out.own, &out.sub_cas}) {
      for (const Der& der : *list) {
        const bool seen = std::any_of(out.certs.begin(), out.certs.end(), [&](const BuiltinCert& c) { return c.der == der; });
        if (seen) continue;
        if (auto cert = builtin_of(der)) out.certs.push_back(std::move(*cert));
      }
    }
    // A certificate that is also in an anchor table was kept once, at its earlier place. With
    // roots A, B and intermediates B, C, `certs` is A, B, C and the positions are 1 and 2.
    for (const Der& der : out.sub_cas) {
      for (std::size_t i = 0; i < out.certs.size(); ++i) {
        if (out.certs[i].der == der) out.sub_ca_positions.push_back(i);
      }
    }
    return out;
  }();
  return t;
}

// Takes `from` by value so that the temporary lists passed in give up their buffers instead of
// having each certificate copied a second time.
void append(std::vector<Der>& to, std::vector<Der> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

struct ProviderPrefix {
  std::string_view prefix;
  std::string_view label;
};
// The first matching prefix wins. No prefix here begins with another one, so their order does not
// matter now; a new entry that extends an existing prefix must come before it. Several prefixes
// may share one label.
constexpr ProviderPrefix kProviders[] = {
    {"arkimza-", "ArkSigner"}, {"ayyildiz-", "Ayyıldız"}, {"egmsm-", "Emniyet Genel Müdürlüğü"},
    {"eguven-", "E-Güven"},    {"eimzatr-", "EİMZATR"},   {"etugra-", "E-Tuğra"},
    {"kamusm-", "Kamu SM"},    {"turkcell-", "E-Güven"},  {"turktelekom-", "E-Güven"},
    {"turktrust-", "TÜRKTRUST"},
};

const std::vector<std::pair<Der, std::string>>& provider_list() {
  static const std::vector<std::pair<Der, std::string>> list = [] {
    std::vector<std::pair<Der, std::string>> out;
    // Roots are listed before intermediates, and the lookup takes the first match, so a root's
    // label wins when both carry the same subject name.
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

std::vector<Der> embedded_tr_roots() { return tables().tr_roots; }
std::vector<Der> embedded_intl_roots_1() { return tables().intl_1; }
std::vector<Der> embedded_intl_roots_2() { return tables().intl_2; }
std::vector<Der> embedded_own_pki() { return tables().own; }
std::vector<Der> embedded_sub_cas() { return tables().sub_cas; }

// Leaves out the own table, which embedded_anchor_set adds on top of this set; a certificate
// present in two tables appears twice, as nothing is deduplicated here.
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

std::vector<Der> kamusm_anchor_set() { return tables().kamusm; }

const X509* BuiltinCert::parsed() const {
  // The decode is tried once, whatever its result: after a failure `cert` stays empty and later
  // calls return null without another try. `decoded` must be set, as builtin_of does.
  std::call_once(decoded->once, [this] {
    if (auto cert = x509::parse_certificate(der)) decoded->cert = std::move(*cert);
  });
  return decoded->cert ? decoded->cert->get() : nullptr;
}

const std::vector<std::size_t>& embedded_sub_ca_positions() { return tables().sub_ca_positions; }

const std::vector<BuiltinCert>& builtin_certs() { return tables().certs; }

// The pointer stays valid for the life of the process, since the list never changes after it is
// built. The chain search relies on it pointing into builtin_certs(): it subtracts the start of
// that list to get a position.
const BuiltinCert* builtin_cert(std::span<const std::uint8_t> der) {
  for (const BuiltinCert& c : tables().certs) {
    if (std::equal(c.der.begin(), c.der.end(), der.begin(), der.end())) return &c;
  }
  return nullptr;
}

std::optional<x509::CertIdentity> identity_of_der(std::span<const std::uint8_t> der) {
  if (const BuiltinCert* c = builtin_cert(der)) return c->identity;
  return x509::cert_identity_from_der(der);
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
  // An empty subject must not enter the provider list: two empty ranges compare equal, so it would
  // give its label to any empty issuer name.
  if (subject.empty()) return std::nullopt;
  return std::make_pair(std::move(subject), std::string(match->label));
}

std::optional<std::string> provider_label_for_issuer(std::span<const std::uint8_t> issuer_name_der) {
  for (const auto& [name, label] : provider_list()) {
    // Names are compared as encoded bytes, so the same text in another string type, such as
    // PrintableString instead of UTF8String, does not match.
    if (std::equal(name.begin(), name.end(), issuer_name_der.begin(), issuer_name_der.end())) return label;
  }
  return std::nullopt;
}

}  // namespace dravik_qes_core::trust
