/*
 * Builds the display record of a certificate and turns this and the other trust-root records into
 * JSON. trust_root_info_build() starts from fallback values and overwrites them with what the
 * certificate yields, sending its end date through format_cert_date(). The JSON writers only copy
 * finished fields, with put_info() shared by the plain and the ignored record so that their common
 * keys stay alike.
 */
#include "trust_store/root_info.h"

#include <cstdio>

#include "app_dirs/digest.h"
#include "trust/anchors.h"

namespace dravik_zozo_derez::trust_store {
namespace {

using dravik_qes_core::json::Value;

Value or_null(const std::optional<std::string>& v) { return v ? Value(*v) : Value(nullptr); }

void put_info(Value& out, const TrustRootInfo& info) {
  out["subject_cn"] = info.subject_cn;
  out["issuer_cn"] = or_null(info.issuer_cn);
  out["not_after"] = or_null(info.not_after);
  out["sha256"] = info.sha256;
  out["file_name"] = or_null(info.file_name);
}

}  // namespace

std::optional<std::string> format_cert_date(std::int64_t t) {
  if (t < 0) return std::nullopt;
  // Days to civil date (proleptic Gregorian), exact for every non-negative count.
  const std::int64_t days = t / 86400;
  // Shifts the day count to start at 0000-03-01. With years beginning in March the leap day falls
  // at the end of a year, so month lengths need no leap-year case.
  const std::int64_t z = days + 719468;
  // An era is 400 years, or 146097 days, after which the calendar repeats. Example: 2000-02-29 is
  // day 11016, so z is 730484, era 4 and doe 146096, the last day of its era.
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  // The corrections take out the leap days before dividing by 365. In the example (146096 - 100 +
  // 4 - 1) / 365 gives 399, and doy becomes 365.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. For doy 365, mp is 11, d is 29 and m is 2.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a March-based year, so they belong to the next civil one: 399 +
  // 1600 + 1 = 2000.
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  // Keeps the year at four digits, so the text is 10 characters and fits the buffer.
  if (y > 9999) return std::nullopt;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(y), static_cast<int>(m), static_cast<int>(d));
  return std::string(buf);
}

TrustRootInfo trust_root_info_build(std::span<const std::uint8_t> der, std::optional<std::string> file_name) {
  TrustRootInfo info;
  // This placeholder also stays when the certificate decodes but has no subject name.
  info.subject_cn = std::string(kUnreadableName);
  info.sha256 = dravik_qes_core::app_dirs::sha256_hex(der);
  info.file_name = std::move(file_name);
  if (auto summary = dravik_qes_core::trust::cert_summary(der)) {
    if (summary->subject_cn) info.subject_cn = *summary->subject_cn;
    info.issuer_cn = summary->issuer_cn;
    if (summary->not_after) info.not_after = format_cert_date(*summary->not_after);
  }
  return info;
}

Value trust_root_info_json(const TrustRootInfo& info) {
  Value out = Value::object();
  put_info(out, info);
  return out;
}

Value ignored_root_info_json(const IgnoredRootInfo& ignored) {
  Value out = Value::object();
  put_info(out, ignored.info);
  out["note"] = ignored.note;
  return out;
}

Value trust_root_preview_json(const TrustRootPreview& p) {
  Value out = Value::object();
  out["subject_cn"] = p.subject_cn;
  out["issuer_cn"] = or_null(p.issuer_cn);
  out["not_after"] = or_null(p.not_after);
  out["sha256"] = p.sha256;
  out["der_b64"] = p.der_b64;
  out["already_trusted"] = p.already_trusted;
  out["refusal"] = or_null(p.refusal);
  Value warnings = Value::array();
  for (const auto& w : p.warnings) warnings.push_back(w);
  out["warnings"] = std::move(warnings);
  return out;
}

Value trust_roots_reply_json(const TrustRootsReply& r) {
  auto list = [](const std::vector<TrustRootInfo>& infos) {
    Value a = Value::array();
    for (const auto& i : infos) a.push_back(trust_root_info_json(i));
    return a;
  };
  Value out = Value::object();
  out["embedded"] = list(r.embedded);
  out["extra"] = list(r.extra);
  out["unapproved"] = list(r.unapproved);
  Value ignored = Value::array();
  for (const auto& i : r.ignored) ignored.push_back(ignored_root_info_json(i));
  out["ignored"] = std::move(ignored);
  out["approval_list_warning"] = or_null(r.approval_list_warning);
  out["extra_dir"] = or_null(r.extra_dir);
  return out;
}

}  // namespace dravik_zozo_derez::trust_store
