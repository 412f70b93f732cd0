/*
 * Sorts the members of a ZIP container by name, picks the signature format those names imply and
 * turns the outcome into one VerifyReport. verify_asic opens the ZIP once and keeps lists of
 * pointers into its entries, so the entries must outlive whichever branch uses the lists. A XAdES
 * signature file is considered before CAdES ones and goes to verify_asic_xades, which compares the
 * names its references covered with the data files present. In both branches, files under
 * META-INF/ that the format does not name withdraw trust from valid signatures and are listed in
 * the note.
 */
#include "verify/asic.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "trust/anchors.h"
#include "verify/cades_verify.h"
#include "verify/tree/tree_parse.h"
#include "verify/uncovered_members.h"
#include "verify/xades/verifier.h"
#include "verify/zip_reader.h"

namespace dravik_qes_core::verify {
namespace {

// Changes only A to Z and ignores the locale, so the bytes of a UTF-8 name survive: "İMZA.P7S"
// becomes "İmza.p7s".
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

// A container read whole that holds no signature.
VerifyReport without_signatures(std::string note) { return outcome_new({}, std::move(note), 0); }

// Borrows the string's storage without copying, so the string must stay alive and unmodified while
// the span is in use.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// "Zozo kriptografik olarak geçerli olabilir ama konteynerin tümü imzalanmamış." after the names.
std::string not_wholly_signed_sentence(std::string_view lead, const std::vector<std::string>& names) {
  return fmt::format("{}: {}. Zozo kriptografik olarak geçerli olabilir ama konteynerin tümü imzalanmamış.", lead,
                     member_names_text(names));
}

void mark_not_wholly_signed(VerifyReport& report) {
  for (SignatureReport& s : report.signatures) {
    // The verdict itself stays, because the cryptographic check did succeed; only the trusted flag
    // drops. Signatures with another verdict keep the flag they had.
    if (s.verdict == VerdictTr::Gecerli) s.trusted = false;
    // Calls the overload for a single signature, so this is not recursion into the report.
    mark_not_wholly_signed(s);
  }
  // Must follow the loop, so that the refresh works from the changed signatures.
  outcome_refresh(report);
}

VerifyReport verify_asic_xades(const ZipEntry& signature_file, const std::vector<const ZipEntry*>& data,
                               const std::vector<std::string>& other_meta, const VerifyContext& context) {
  const auto bytes = bytes_of(signature_file.data);
  auto tree = tree::xml_tree_parse(bytes, kAsicXadesNodeLimit, std::numeric_limits<std::uint64_t>::max());
  if (!tree) return outcome_unverifiable(xades::xml_too_big_result(tree.error()));
  const std::vector<xades::FoundSignature> found = xades::find_signatures(*tree);
  // XML that parses but holds no signature is reported as an unsigned container, not as one that
  // could not be verified.
  if (found.empty()) return without_signatures(std::string(xades::kNoXmlSignatureNote));
  if (found.size() > 1) {
    return outcome_unverifiable(
        "ASiC çok-imzalı XAdES konteyneri bu sürümde doğrulanmıyor (bağımsız imza-doğrulama gerekli).");
  }
  const std::vector<PackageEntry> entries = asic_data_entries(data);
  // The resolver captures `entries` by reference, and those entries are views of the ZIP members'
  // data; both must live until verify_xades returns.
  const xades::ContentResolver resolver = [&](std::string_view uri) {
    return resolve_package_reference(PackageContext{entries}, uri);
  };
  const xades::XadesTrust trust{context.anchors, context.now, trust::embedded_own_pki()};
  xades::XadesResult result = xades::verify_xades(xades::xades_document(*tree, bytes, true), found.front(), resolver, trust);
  // Only the report member is moved out of the result; its covered list is still needed below.
  VerifyReport report = outcome_new({std::move(result.report)}, std::nullopt, 1);
  std::vector<std::string> unsigned_names;
  for (const ZipEntry* e : data) {
    // Names are compared exactly, case included. With data files a.txt and b.txt and only a.txt
    // covered, b.txt lands in the unsigned list and the whole report loses trust.
    if (std::find(result.covered.begin(), result.covered.end(), e->name) == result.covered.end()) {
      unsigned_names.push_back(e->name);
    }
  }
  // A file under META-INF/ that the format does not name is a data file to the readers that list it from a
  // manifest, and no reference of ours can cover it.
  unsigned_names.insert(unsigned_names.end(), other_meta.begin(), other_meta.end());
  if (unsigned_names.empty()) {
    report.note = fmt::format("ASiC konteyner (XAdES imzası); {} veri dosyasının tümü imzalı.", data.size());
    return report;
  }
  mark_not_wholly_signed(report);
  // Assigned after the marking, so this sentence is the note that remains whatever the refresh
  // did.
  report.note = not_wholly_signed_sentence("ASiC-E konteynerde İMZASIZ veri dosyası var", unsigned_names);
  return report;
}

}  // namespace

bool is_asic_cades_signature_name(std::string_view name) {
  return name.starts_with("META-INF/") && ascii_lower(name).ends_with(".p7s");
}

bool is_asic_xades_signature_name(std::string_view name) {
  const std::string lower = ascii_lower(name);
  return name.starts_with("META-INF/") && lower.find("signature") != std::string::npos && lower.ends_with(".xml");
}

std::vector<PackageEntry> asic_data_entries(const std::vector<const ZipEntry*>& data) {
  std::vector<PackageEntry> out;
  out.reserve(data.size());
  for (const ZipEntry* e : data) out.push_back(PackageEntry{e->name, bytes_of(e->data)});
  return out;
}

bool is_asic_manifest_name(std::string_view name) {
  // The prefix test runs first, so substr(9), the length of "META-INF/", cannot throw.
  // "META-INF/ASiCManifest001.xml" leaves "asicmanifest001.xml" and matches; the folder name
  // itself must be in capitals.
  return name.starts_with("META-INF/") && ascii_lower(name.substr(9)).starts_with("asicmanifest");
}

bool is_asic_e_mimetype(std::string_view content) {
  const std::size_t first = content.find_first_not_of(" \t\r\n");
  // Empty or all-blank content stops here, since npos must not reach the substr below.
  if (first == std::string_view::npos) return false;
  const std::size_t last = content.find_last_not_of(" \t\r\n");
  return ascii_lower(content.substr(first, last - first + 1)) == "application/vnd.etsi.asic-e+zip";
}

bool is_asic_named_meta_member(std::string_view name) {
  return name == "META-INF/" || name == "META-INF/manifest.xml" || is_asic_manifest_name(name) ||
         is_asic_cades_signature_name(name) || is_asic_xades_signature_name(name);
}

bool is_asic_data_name(std::string_view name) {
  return name != "mimetype" && !name.starts_with("META-INF/") && !name.ends_with("/");
}

VerifyReport verify_asic(std::string_view container, const VerifyContext& context) {
  ZipLimits limits;
  // With the ratio check off, the limits set here are the count of entries and the sizes. One
  // entry may use up the whole total of 512 MiB.
  limits.ratio_check = false;
  limits.max_entries = kAsicMaxEntries;
  limits.max_entry_size = kAsicMaxBytes;
  limits.max_total_size = kAsicMaxBytes;
  auto entries = zip_open(container, limits);
  if (!entries) return outcome_unverifiable("ASiC/ZIP konteyneri okunamadı: " + entries.error());
  std::vector<const ZipEntry*> cades, xades, data;
  std::vector<std::string> other_meta;
  // An ASiC-E CAdES signature signs a manifest, never a data file: with one data file the container looks like
  // ASiC-S, and verifying the signature over that file would call an intact container changed.
  bool extended = false;
  for (const ZipEntry& e : *entries) {
    if (is_asic_manifest_name(e.name) || (e.name == "mimetype" && is_asic_e_mimetype(e.data))) extended = true;
    if (is_asic_cades_signature_name(e.name)) cades.push_back(&e);
    if (is_asic_xades_signature_name(e.name)) xades.push_back(&e);
    if (is_asic_data_name(e.name)) data.push_back(&e);
    if (e.name.starts_with("META-INF/") && !is_asic_named_meta_member(e.name)) other_meta.push_back(e.name);
  }
  if (!xades.empty()) {
    if (xades.size() > 1) {
      return outcome_unverifiable("ASiC birden çok imza dosyalı XAdES konteyneri bu sürümde doğrulanmıyor.");
    }
    if (data.empty()) return outcome_unverifiable("ASiC konteynerinde veri objesi bulunamadı.");
    return verify_asic_xades(*xades[0], data, other_meta, context);
  }
  if (!cades.empty()) {
    // `extended` matters only in this branch. Past this test each list has exactly one element,
    // which the [0] accesses below depend on.
    if (extended || cades.size() != 1 || data.size() != 1) {
      return outcome_unverifiable(
          "ASiC-E çok-dosyalı / çok-imzalı CAdES konteyneri bu sürümde doğrulanmıyor (ASiCManifest çözümü gerekli).");
    }
    VerifyReport report =
        verify_cades(bytes_of(cades[0]->data), bytes_of(data[0]->data), context.anchors, context.now);
    std::string note = fmt::format("ASiC-S konteyner; doğrulanan veri dosyası: {}", data[0]->name);
    // Keeps what verify_cades had to say behind the container sentence: a note "N" gives "ASiC-S
    // ...: a.txt. N", and no note gives just "ASiC-S ...: a.txt."
    report.note = report.note ? note + ". " + *report.note : note + ".";
    if (!other_meta.empty()) {
      mark_not_wholly_signed(report);
      // Dereferencing the note depends on outcome_refresh leaving in place the one set above.
      report.note = *report.note + " " + not_wholly_signed_sentence("ASiC konteynerde İMZASIZ dosya var", other_meta);
    }
    return report;
  }
  return without_signatures("ASiC konteynerinde imza bulunamadı (META-INF/*.p7s yok).");
}

}  // namespace dravik_qes_core::verify
