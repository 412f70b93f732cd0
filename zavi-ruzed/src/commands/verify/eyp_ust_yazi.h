// The cover letter of a verified e-Yazışma package as the viewer's document: its bytes read again from the
// package, its pages from the fenced probe, and what would stop it from being signed.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "commands/verify/eyp_cover_probe.h"
#include "commands/verify/eyp_sessions.h"
#include "sign/opened_document.h"

namespace dravik_zozo_derez::commands::verify {

// "eyp:{token}#ustyazi/{index}", the viewer's name for the letter.
std::string eyp_cover_view_path(std::string_view token, std::uint64_t index);

// The command after the window check, run on the blocking pool: the view, or the Turkish failure text.
std::expected<sign::OpenPdfView, std::string> eyp_ust_yazi_run(const EypSessions& sessions, std::string_view token,
                                                               std::uint64_t index,
                                                               const CoverPageReader& reader = sign::pdf_page_tree);

}  // namespace dravik_zozo_derez::commands::verify
