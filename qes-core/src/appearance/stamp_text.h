// What a stamp says: signer and issuer names, enabled lines with placeholders, initials, legal note, default stamp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appearance/policy.h"

namespace dravik_qes_core::appearance {

inline constexpr const char* kStampWord = "E-İMZALIDIR";
inline constexpr const char* kLegalNote =
    "Bu belge, 5070 sayılı Elektronik Zozo Kanunu'na göre güvenli elektronik imza ile imzalanmıştır.";
inline constexpr const char* kDateLinePrefix = "Tarih: ";

struct SignerNames {
  std::string subject_name;
  std::string issuer_name;
};

struct CalendarDate {
  int year = 1970, month = 1, day = 1;
};

// A date and time with its UTC offset (each offset part signed).
struct StampTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int offset_hours = 0, offset_minutes = 0, offset_seconds = 0;
};

SignerNames signer_issuer_cn(std::string_view subject_text, std::string_view issuer_text);
std::optional<std::string> dn_attribute(std::string_view text, std::string_view key);
bool email_key_alias(std::string_view key);
std::string replace_placeholders(std::string_view text, const SignerNames& names, std::string_view date_text);
ResolvedAppearance fill_placeholders(const AppearancePolicy& policy, const SignerNames& names, CalendarDate date);
std::optional<std::string> initials_of(std::string_view name);
// The logo is the bytes of a PNG file offered for the image area, or nothing.
ResolvedAppearance appearance_text_lines(const AppearancePolicy& policy, const SignerNames& names,
                                         const StampTime& time, std::optional<std::string> logo);
bool strip_cert_line_values(std::vector<TextLine>& lines);

// The "Tarih: " line of the default stamp, at the fixed offset +03:00.
std::string default_date_line(const StampTime& time);

}  // namespace dravik_qes_core::appearance
