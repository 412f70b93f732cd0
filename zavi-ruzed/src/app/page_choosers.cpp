/*
 * Maps the accepted MIME types to one of three fixed choosers. The tests run in order and the
 * first match decides, so a list with both JSON and PNG gets the template chooser, and an empty or
 * unmatched list gets one without filters.
 */
#include "app/page_choosers.h"

#include <algorithm>

#include "commands/templates/bundle_export.h"
#include "ipc/host.h"

namespace dravik_zozo_derez::app {

dravik_platform::PageFileChooser page_file_chooser(const std::vector<std::string>& mime_types) {
  const auto accepts = [&mime_types](std::string_view type) {
    return std::ranges::find(mime_types, type) != mime_types.end();
  };
  if (accepts("application/json")) {
    // A bundle renamed after its export still ends in .json: the second filter finds it.
    return {"Şablon paketini seçin",
            {{commands::templates::kBundleFilterName, {"*.dravik-template.json"}}, {"JSON dosyası", {"*.json"}}},
            ipc::kPlaceTemplates};
  }
  // Either type alone is enough, and the filter offers both kinds: "image/png" by itself still
  // shows *.jpg files.
  if (accepts("image/png") || accepts("image/jpeg")) {
    return {"Damga görselini seçin", {{"PNG veya JPEG görseli", {"*.png", "*.jpg", "*.jpeg"}}}, ipc::kPlaceDocuments};
  }
  return {"Dosya seçin", {}, ipc::kPlaceDocuments};
}

}  // namespace dravik_zozo_derez::app
