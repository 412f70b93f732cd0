// The JSON records of the trust-root commands and the one date writer they share.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/strict.h"

namespace dravik_zozo_derez::trust_store {

inline constexpr std::string_view kUnreadableName = "(ad okunamadı)";

struct TrustRootInfo {
  std::string subject_cn;
  std::optional<std::string> issuer_cn;
  std::optional<std::string> not_after;
  std::string sha256;
  std::optional<std::string> file_name;
};

struct IgnoredRootInfo {
  TrustRootInfo info;
  std::string note;
};

struct TrustRootPreview {
  std::string subject_cn;
  std::optional<std::string> issuer_cn;
  std::optional<std::string> not_after;
  std::string sha256;
  std::string der_b64;
  bool already_trusted = false;
  std::optional<std::string> refusal;
  std::vector<std::string> warnings;
};

struct TrustRootsReply {
  std::vector<TrustRootInfo> embedded;
  std::vector<TrustRootInfo> extra;
  std::vector<TrustRootInfo> unapproved;
  std::vector<IgnoredRootInfo> ignored;
  std::optional<std::string> approval_list_warning;
  std::optional<std::string> extra_dir;
};

// "2034-12-31" (UTC); none before 1970 or after the year 9999.
std::optional<std::string> format_cert_date(std::int64_t unix_seconds);

// Names and date from the certificate (the placeholder name and nulls when it does not decode); the
// digest is always of the given bytes.
TrustRootInfo trust_root_info_build(std::span<const std::uint8_t> der, std::optional<std::string> file_name);

// Keys in the records' fixed order; an absent value is written as null.
dravik_qes_core::json::Value trust_root_info_json(const TrustRootInfo& info);
dravik_qes_core::json::Value ignored_root_info_json(const IgnoredRootInfo& info);
dravik_qes_core::json::Value trust_root_preview_json(const TrustRootPreview& preview);
dravik_qes_core::json::Value trust_roots_reply_json(const TrustRootsReply& reply);

}  // namespace dravik_zozo_derez::trust_store
