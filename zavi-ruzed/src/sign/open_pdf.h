// open_pdf: a document read whole for the viewer, its pages and, when it may not be signed, why.
#pragma once

#include <asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pades/docmdp_refusal.h"
#include "sign/opened_document.h"

namespace dravik_zozo_derez::runtime {
class Runtime;
}

namespace dravik_zozo_derez::sign {

// The reason as the viewer shows it when the document is opened ("… bu belge imzalanamaz.").
std::string_view open_refusal_text(dravik_qes_core::pades::DocMdpRefusal refusal);

struct InspectedPdf {
  std::vector<OpenedPage> pages;
  std::optional<DocumentRefusal> signing_blocked;
};

// The signing permissions, then the page walk. A walk that fails on an encrypted document reports the
// encryption instead of the walk's text.
std::expected<InspectedPdf, std::string> open_pdf_inspect(std::string_view bytes);

// A document whose path is not valid UTF-8 is shown by its display form, which names no file to sign.
inline constexpr std::string_view kPathNotUtf8Code = "DOSYA_ADI_DESTEKLENMIYOR";
inline constexpr std::string_view kPathNotUtf8Text =
    "Dosyanın ya da klasörünün adı bu uygulamanın okuyamadığı bir karakter kodlamasıyla yazılmış. Belgeyi "
    "görüntüleyebilirsiniz; imzalamak için dosyayı ya da klasörü yeniden adlandırıp yeniden açın.";

// The path as the page shows it: the UTF-8 text, every byte sequence that is not UTF-8 as U+FFFD.
std::string open_pdf_display_path(std::string_view path);

// The failure text for a file of zero bytes, naming the file.
std::string empty_file_text(std::string_view path);

// The open dialog's answer: none when it closed without one; inside, none when the user cancelled.
using OpenAnswer = std::optional<std::optional<std::string>>;
using OpenDialog = std::function<asio::awaitable<OpenAnswer>()>;

// The command: the view, none when the user cancelled the dialog, or the Turkish failure text.
asio::awaitable<std::expected<std::optional<OpenPdfView>, std::string>> open_pdf_flow(runtime::Runtime& rt,
                                                                                       std::optional<std::string> path,
                                                                                       OpenDialog dialog);

}  // namespace dravik_zozo_derez::sign
