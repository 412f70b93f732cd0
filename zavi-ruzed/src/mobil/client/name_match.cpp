/*
 * Compares a person's name with the subject of a certificate. The certificate is parsed, its
 * subject is walked for a single common name, and that text and the expected name pass through the
 * same normalisation before they are tested for equality. Each obstacle on the way ends as no
 * match.
 */
#include "mobil/client/name_match.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "appearance/text_util.h"
#include "util/utf8.h"
#include "x509/cert_readers.h"

namespace dravik_zozo_derez::mobil {

std::string normalize_person_name(std::string_view text) {
  std::string out;
  for (const std::string& word : dravik_qes_core::appearance::split_words(text)) {
    if (!out.empty()) out.push_back(' ');
    // Upper-casing goes by code point, not by byte, because letters such as ı and ş take two bytes
    // in UTF-8.
    for (char32_t cp : dravik_qes_core::util::utf8_decode_lossy(word)) out += dravik_qes_core::appearance::upper_tr(cp);
  }
  return out;
}

std::optional<std::string> cert_name_matches(std::string_view expected, std::span<const std::uint8_t> cert_der) {
  auto cert = dravik_qes_core::x509::parse_certificate(cert_der);
  if (!cert) return std::nullopt;
  X509_NAME* subject = X509_get_subject_name(cert->get());
  if (!subject) return std::nullopt;
  std::optional<std::string> common_name;
  for (int i = 0; i < X509_NAME_entry_count(subject); ++i) {
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
    if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) != NID_commonName) continue;
    if (common_name) return std::nullopt;  // two common names never match
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    const int type = ASN1_STRING_type(value);
    // PrintableString is a subset of ASCII, so both accepted types can be read as UTF-8 without
    // conversion.
    if (type != V_ASN1_UTF8STRING && type != V_ASN1_PRINTABLESTRING) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     static_cast<std::size_t>(ASN1_STRING_length(value)));
    if (!dravik_qes_core::util::utf8_valid(text)) return std::nullopt;
    common_name = std::move(text);
  }
  if (!common_name) return std::nullopt;
  const std::string want = normalize_person_name(expected);
  // A blank expected name is refused first, or it would equal a blank common name.
  if (want.empty() || want != normalize_person_name(*common_name)) return std::nullopt;
  return common_name;
}

}  // namespace dravik_zozo_derez::mobil
