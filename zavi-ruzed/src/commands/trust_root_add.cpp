/*
 * Adds root certificates to the user's trusted folder and approves ones that already lie there.
 * Both jobs come in two steps: a check that writes nothing and returns the folder and the DER, and
 * a store step that takes exactly that result. A root counts as added only when its file is in
 * place and its digest is approved; after that the audit record is written. The confirmation text
 * and the file name are both derived from the DER, not from anything the caller says about it.
 */
#include "commands/trust_root_add.h"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

#include "app_dirs/atomic_write.h"
#include "app_dirs/data_dir.h"
#include "app_dirs/digest.h"
#include "audit/audit_log.h"
#include "commands/trust_log.h"
#include "commands/trust_root_preview.h"
#include "commands/trust_roots.h"
#include "logging/log.h"
#include "trust/anchors.h"
#include "trust_store/approved_list.h"
#include "trust_store/extra_roots.h"
#include "trust_store/read_limited.h"
#include "trust_store/root_name.h"
#include "trust_store/scan.h"
#include "util/base64.h"

namespace dravik_zozo_derez::commands {
namespace {

namespace ts = trust_store;
namespace trust = dravik_qes_core::trust;
namespace app_dirs = dravik_qes_core::app_dirs;
namespace audit = dravik_qes_core::audit;
namespace logging = dravik_qes_core::logging;

// Closes every confirmation text, with or without warnings before it.
constexpr std::string_view kNotice =
    "Bu kök, bu bilgisayarda yapılan tüm imza doğrulamalarını ve zaman damgası güvenini etkiler. Yalnız kaynağından "
    "emin olduğunuz kökleri ekleyin.";
// Used when the common name is missing or leaves no usable character.
constexpr std::string_view kDefaultStem = "kok-sertifika";
constexpr std::size_t kStemLength = 60;
constexpr std::string_view kUndecodableText = "Sertifika verisi çözülemedi. Yeniden deneyin.";
constexpr std::string_view kNotCertificateText = "Geçerli bir sertifika değil.";
constexpr std::string_view kAlreadyTrustedText = "Bu sertifika zaten güvenilenler arasında.";
constexpr std::string_view kFolderFullText =
    "En çok 64 ek kök sertifika dosyası tutulabilir. Önce kullanılmayan bir kökü kaldırın.";
constexpr std::string_view kSaveFailedText = "Sertifika kaydedilemedi. Disk iznini kontrol edin.";
constexpr std::string_view kNotUnapprovedText = "Sertifika bulunamadı ya da zaten onaylı.";
constexpr std::string_view kApproveFailedText = "Onay kaydedilemedi. Disk iznini kontrol edin.";
constexpr std::uint8_t kEmbeddedAnchor = 0;

std::string digest_of(std::span<const std::uint8_t> der) { return app_dirs::sha256_hex(der); }

// Adding and approving share this one audit action.
void audit_added(const std::string& digest) {
  audit::audit_record({.action = audit::AuditAction::TrustRootAdded, .success = true, .cert_thumbprint = digest});
}

// Letters and decimal digits of any script pass, plus four marks. Slashes, control characters and
// combining marks do not, so a certificate's name cannot bring a path separator into the file
// name.
bool keeps(UChar32 c) {
  if (c == ' ' || c == '-' || c == '.' || c == '_') return true;
  const int8_t type = u_charType(c);
  return type == U_UPPERCASE_LETTER || type == U_LOWERCASE_LETTER || type == U_TITLECASE_LETTER ||
         type == U_MODIFIER_LETTER || type == U_OTHER_LETTER || type == U_DECIMAL_DIGIT_NUMBER;
}

// The file at `path` is absent, or holds exactly `der` (as DER or as PEM).
bool free_or_same(const std::filesystem::path& path, std::span<const std::uint8_t> der) {
  struct stat st {};
  // lstat looks at the name itself, so a dangling symbolic link counts as taken. Only ENOENT means
  // free; any other error is answered as not free.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  auto bytes = ts::read_file_limited(path, ts::kRootFileLimit);
  // A file that cannot be read within the size limit is treated as a different certificate.
  if (!bytes) return false;
  auto held = trust::pem_to_der(*bytes);
  // The sizes must be compared first, because this form of std::equal would otherwise read past
  // the end of the shorter file.
  return held && held->size() == der.size() && std::equal(der.begin(), der.end(), held->begin());
}

}  // namespace

// The time is a parameter and is used for the warnings only, so the text is the same for the same
// certificate and time. Names or dates that cannot be read are replaced by a placeholder, and the
// digest line is there in any case.
std::string root_confirm_text(std::span<const std::uint8_t> der, std::int64_t now) {
  const auto summary = trust::cert_summary(der);
  std::string out = "SHA-256: " + digest_of(der) + "\n";
  out += "Konu: " + (summary && summary->subject_cn ? *summary->subject_cn : std::string(ts::kUnreadableName)) + "\n";
  out += "Veren: " + (summary && summary->issuer_cn ? *summary->issuer_cn : std::string(ts::kUnreadableName)) + "\n";
  std::optional<std::string> date;
  if (summary && summary->not_after) date = ts::format_cert_date(*summary->not_after);
  out += "Geçerlilik bitişi: " + date.value_or("(okunamadı)") + "\n";
  out += "\n";
  const auto warnings = root_warnings(der, now);
  for (const auto& w : warnings) out += "Dikkat: " + w + "\n";
  // The blank line after the warnings is added only if there were some, so the notice follows
  // exactly one empty line either way.
  if (!warnings.empty()) out += "\n";
  out += kNotice;
  return out;
}

std::string root_confirm_text(std::span<const std::uint8_t> der) {
  return root_confirm_text(der, static_cast<std::int64_t>(std::time(nullptr)));
}

// Makes a readable file name part out of a common name. " Kök CA/1. " loses the slash, then the
// outer blanks, then the final dot, and ends as "Kök-CA1".
std::string root_file_stem(std::string_view common_name) {
  std::u32string kept;
  const auto* s = reinterpret_cast<const std::uint8_t*>(common_name.data());
  const auto length = static_cast<std::int32_t>(common_name.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    // U8_NEXT moves i forward itself, which is why the loop has no step. Broken UTF-8 gives a
    // negative c and is dropped.
    U8_NEXT(s, i, length, c);
    if (c >= 0 && keeps(c)) kept.push_back(static_cast<char32_t>(c));
  }
  // Only the blank is white space among the kept characters.
  auto trim = [&](char32_t ch) {
    while (!kept.empty() && kept.front() == ch) kept.erase(kept.begin());
    while (!kept.empty() && kept.back() == ch) kept.pop_back();
  };
  // Blanks go before dots and each is trimmed once, so "A ." becomes "A " and then "A-".
  trim(U' ');
  trim(U'.');
  // Done after trimming, or outer blanks would turn into dashes and stay.
  for (char32_t& c : kept) {
    if (c == U' ') c = U'-';
  }
  if (kept.empty()) return std::string(kDefaultStem);
  // The cut counts code points and not bytes, so no character is split. Sixty characters take at
  // most 240 bytes, and root_file_name adds 13 more, giving 253.
  if (kept.size() > kStemLength) kept.resize(kStemLength);
  std::string out;
  for (char32_t c : kept) {
    // Four bytes hold the longest UTF-8 form of a code point.
    char buf[4];
    std::int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), n, 4, static_cast<UChar32>(c), error);
    if (!error) out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// The same DER always gives the same name, which lets a repeated add find its own file. A name
// "Kök CA" and a digest starting with 1a2b3c4d give "Kök-CA-1a2b3c4d.crt".
std::string root_file_name(std::span<const std::uint8_t> der) {
  const auto summary = trust::cert_summary(der);
  const std::string cn = summary && summary->subject_cn ? *summary->subject_cn : std::string();
  return root_file_stem(cn) + "-" + digest_of(der).substr(0, 8) + ".crt";
}

bool has_room_for_root(const std::filesystem::path& folder, std::string_view file_name) {
  const auto files = ts::list_root_files(folder);
  if (files.size() < kMaxRootFolderFiles) return true;
  // In a full folder a name that is already there may still be written, because the number of
  // files does not grow.
  for (const auto& f : files) {
    if (f.filename().native() == file_name) return true;
  }
  return false;
}

// The checks run from cheap and basic to specific, and the first failure decides the text: bad
// base64, not a certificate, refused by the rules, already trusted, no data folder.
std::expected<RootToAdd, std::string> trust_root_add_check(std::string_view der_b64) {
  auto der = dravik_qes_core::util::base64_decode(der_b64);
  if (!der) return std::unexpected(std::string(kUndecodableText));
  if (!trust::cert_der_parses(*der)) return std::unexpected(std::string(kNotCertificateText));
  if (auto refusal = root_refusal_reason(*der)) return std::unexpected(std::move(*refusal));
  if (root_already_trusted(*der)) return std::unexpected(std::string(kAlreadyTrustedText));
  auto folder = app_dirs::trusted_roots_dir();
  if (!folder) return std::unexpected(std::string(kDataFolderUnknownText));
  return RootToAdd{std::move(*folder), std::move(*der)};
}

// The file is written before the approval. If the approval fails the file stays, and a second try
// gets past free_or_same because the bytes are the same.
std::expected<ts::TrustRootInfo, std::string> trust_root_add_store(const RootToAdd& root) {
  const auto failed = [] { return std::unexpected(std::string(kSaveFailedText)); };
  const std::string digest = digest_of(root.der);
  const std::string name = root_file_name(root.der);
  // Asked before anything is created, so a full folder gets its own text and stays untouched.
  if (!has_room_for_root(root.folder, name)) return std::unexpected(std::string(kFolderFullText));
  std::error_code ec;
  std::filesystem::create_directories(root.folder, ec);
  if (ec) return failed();
  // Counted again once the folder surely exists; a folder that filled up in between ends in the
  // general save text.
  if (!has_room_for_root(root.folder, name)) return failed();
  const auto path = root.folder / name;
  // The name carries only 32 bits of the digest: never overwrite another certificate.
  if (!free_or_same(path, root.der)) return failed();
  const std::string_view bytes(reinterpret_cast<const char*>(root.der.data()), root.der.size());
  if (!app_dirs::replace_file_contents(path, bytes)) return failed();
  if (auto approved = ts::approve_extra_root(root.folder, digest, name); !approved) {
    logging::warn(kTrustLogTarget, "trust_root_add: the approval could not be stored: {}", approved.error().message);
    return failed();
  }
  // The log gets the first 16 hex digits only, while the audit record carries the whole digest.
  logging::info(kTrustLogTarget, "trust: extra root added ({})", digest.substr(0, 16));
  ts::TrustRootInfo info = ts::trust_root_info_build(root.der, name);
  audit_added(info.sha256);
  return info;
}

// The name is checked before the folder is read, and only files that are present but not approved
// are searched. The refusal rules apply here just as they do when adding.
std::expected<RootToApprove, std::string> trust_root_approve_check_in(const std::filesystem::path& folder,
                                                                      std::string_view file_name) {
  if (auto safe = ts::is_safe_root_file_name(file_name); !safe) return std::unexpected(safe.error());
  for (auto& root : ts::load_extra_roots(folder).unapproved) {
    if (root.file_name != file_name) continue;
    if (auto refusal = root_refusal_reason(root.der)) return std::unexpected(std::move(*refusal));
    // A root that is built in as an anchor needs no approval and is answered as already trusted.
    if (trust::embedded_root_kind(root.der) == kEmbeddedAnchor) {
      return std::unexpected(std::string(kAlreadyTrustedText));
    }
    return RootToApprove{folder, std::string(file_name), std::move(root.der)};
  }
  // Reached both for an unknown file and for an approved one, since neither is in the unapproved
  // list; the text names both cases.
  return std::unexpected(std::string(kNotUnapprovedText));
}

std::expected<RootToApprove, std::string> trust_root_approve_check(std::string_view file_name) {
  auto folder = app_dirs::trusted_roots_dir();
  if (!folder) return std::unexpected(std::string(kDataFolderUnknownText));
  return trust_root_approve_check_in(*folder, file_name);
}

// The file is already in the folder, so only the approval is stored. The digest comes from the DER
// kept by the check and the file is not read again, so the approval covers exactly the content
// that was checked.
std::expected<ts::TrustRootInfo, std::string> trust_root_approve_store(const RootToApprove& root) {
  const std::string digest = digest_of(root.der);
  if (auto approved = ts::approve_extra_root(root.folder, digest, root.file_name); !approved) {
    logging::warn(kTrustLogTarget, "trust_root_approve: the approval could not be stored: {}",
                  approved.error().message);
    return std::unexpected(std::string(kApproveFailedText));
  }
  audit_added(digest);
  return ts::trust_root_info_build(root.der, root.file_name);
}

}  // namespace dravik_zozo_derez::commands
