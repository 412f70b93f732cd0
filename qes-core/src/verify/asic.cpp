#include "verify/asic.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "verify/cades_verify.h"
#include "verify/dispatch.h"
#include "verify/zip_reader.h"

namespace dravik_qes_core::verify {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

VerifyReport without_signatures(std::string note) { return outcome_new({}, std::move(note), 0); }

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

bool is_asic_cades_signature_name(std::string_view name) {
  return name.starts_with("META-INF/") && ascii_lower(name).ends_with(".p7s");
}

bool is_asic_xades_signature_name(std::string_view name) {
  const std::string lower = ascii_lower(name);
  return name.starts_with("META-INF/") && lower.find("signature") != std::string::npos && lower.ends_with(".xml");
}

bool is_asic_data_name(std::string_view name) {
  return name != "mimetype" && !name.starts_with("META-INF/") && !name.ends_with("/");
}

VerifyReport verify_asic(std::string_view container, const VerifyContext& context) {
  ZipLimits limits;
  limits.ratio_check = false;
  limits.max_entries = kAsicMaxEntries;
  limits.max_entry_size = kAsicMaxBytes;
  limits.max_total_size = kAsicMaxBytes;
  auto entries = zip_open(container, limits);
  if (!entries) return without_signatures("ASiC/ZIP konteyneri okunamadı: " + entries.error());
  std::vector<const ZipEntry*> cades, xades, data;
  for (const ZipEntry& e : *entries) {
    if (is_asic_cades_signature_name(e.name)) cades.push_back(&e);
    if (is_asic_xades_signature_name(e.name)) xades.push_back(&e);
    if (is_asic_data_name(e.name)) data.push_back(&e);
  }
  if (!xades.empty()) {
    // The XAdES verifier comes with the XML work; until then this shape is named, not judged.
    if (xades.size() > 1) {
      return without_signatures("ASiC birden çok imza dosyalı XAdES konteyneri bu sürümde doğrulanmıyor.");
    }
    if (data.empty()) return without_signatures("ASiC konteynerinde veri objesi bulunamadı.");
    return without_signatures(not_yet_verifiable_note("ASiC XAdES"));
  }
  if (!cades.empty()) {
    if (cades.size() != 1 || data.size() != 1) {
      return without_signatures(
          "ASiC-E çok-dosyalı / çok-imzalı CAdES konteyneri bu sürümde doğrulanmıyor (ASiCManifest çözümü gerekli).");
    }
    VerifyReport report =
        verify_cades(bytes_of(cades[0]->data), bytes_of(data[0]->data), context.anchors, context.now);
    std::string note = fmt::format("ASiC-S konteyner; doğrulanan veri dosyası: {}", data[0]->name);
    report.note = report.note ? note + ". " + *report.note : note + ".";
    return report;
  }
  return without_signatures("ASiC konteynerinde imza bulunamadı (META-INF/*.p7s yok).");
}

}  // namespace dravik_qes_core::verify
