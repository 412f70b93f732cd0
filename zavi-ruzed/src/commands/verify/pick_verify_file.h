// The open-file dialogs of verify_document: the document dialog with its filter of signed-file kinds and
// the content-file dialog without a filter, and the picking itself on the blocking pool.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/host.h"

namespace dravik_zozo_derez::commands::verify {

inline constexpr std::string_view kDocumentDialogTitle = "Doğrulanacak belgeyi seçin";
inline constexpr std::string_view kDocumentFilterName =
    "İmzalı belge (PDF, CAdES, XAdES, ASiC, EYP, UDF, e-Defter paketi)";
inline constexpr std::string_view kContentDialogTitle = "İmzalanan asıl dosyayı seçin";
inline constexpr std::string_view kPickClosedText = "Dosya seçme penceresi beklenmedik şekilde kapandı";
inline constexpr std::string_view kPickedNotAPathText = "Seçilen öğe bir dosya yolu değil.";

struct VerifyDialogRequest {
  std::string title;
  std::string filter_name;
  std::vector<std::string> extensions;  // no filter when empty
};

VerifyDialogRequest document_dialog_request();
VerifyDialogRequest content_dialog_request();

// The shell's dialog options: the filter holds "*.<extension>" for each extension, only when there is one.
ipc::FileDialogOptions verify_dialog_options(const VerifyDialogRequest& request);

// Shows the dialog parented to `parent` and waits for it: the picked path, none when the user closed it, or
// the failure text (the answer never came, or the entry is not a local file). Never on the event loop.
std::expected<std::optional<std::string>, std::string> pick_verify_file(ipc::Host& host, const std::string& parent,
                                                                         const VerifyDialogRequest& request);

}  // namespace dravik_zozo_derez::commands::verify
