// What a native save or open dialog answered, read as a place on this computer's file system: the shell gives
// an absolute path, or a URL for a place that is not one (a network location of the file chooser).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace dravik_zozo_derez::ipc {

// Shown when the user chose a place that is not on this computer's file system.
inline constexpr const char* kNotALocalPathText = "Seçilen konuma kaydedilemedi.";
// Shown when the dialog went away without an answer (the window closed under it).
inline constexpr const char* kSaveDialogGoneText = "Kaydetme penceresi beklenmedik şekilde kapandı";

// An absolute path as it is; a file URL (empty host or "localhost") decoded to its path. Anything else (another
// scheme, a file URL of another host, an encoded "/" or NUL, a relative name) is not a local path: the error is
// an English text for the log.
std::expected<std::string, std::string> local_path_of_answer(std::string_view answer);

// The folder that holds the file at `path` (absolute), where a save dialog for a copy of it starts; empty when
// the path names none.
std::string document_folder(std::string_view path);

}  // namespace dravik_zozo_derez::ipc
