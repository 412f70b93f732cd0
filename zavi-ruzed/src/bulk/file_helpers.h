// Small helpers of the bulk run around one file: the numbered name that avoids an existing file, the neutral
// label that stands for a file in log lines, and the audit record of a signed or failed file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravik_zozo_derez::bulk {

// "rapor.pdf", 2 → "rapor_2.pdf"; "arsiv.tar.gz", 2 → "arsiv.tar_2.gz"; ".pdf", 2 → "_2.pdf"; "belge", 7 →
// "belge_7": split at the last ".", or the name with "_n" when it holds none.
std::string numbered_name(std::string_view name, std::uint32_t n);

// "belge i/n" with the 1-based position of the first entry equal to `path` (same_path) and the list's length;
// "belge" when no entry is equal. Log lines use it so that no file name reaches the log.
std::string bulk_doc_label(const std::vector<std::string>& files, std::string_view path);

// One audit record with action "sign_pdf": the success flag, the source file, the certificate, the role
// (as role fields, never in the clear), the level and the error text when one is given.
void bulk_audit(bool success, std::string_view source_path, std::string_view cert_thumbprint,
                std::string_view role_name, std::string_view level, std::optional<std::string_view> error);

}  // namespace dravik_zozo_derez::bulk
