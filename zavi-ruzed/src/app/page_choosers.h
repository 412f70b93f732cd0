// The chooser a page's own file input opens in the window: title, filters and folder memory by what it accepts.
#pragma once

#include <string>
#include <vector>

#include "platform/shell/web_shell.h"

namespace dravik_zozo_derez::app {

// `mime_types` as the input's accept attribute gives them: the template import ("application/json") opens on
// template bundles in the templates' folder, the stamp image upload (PNG, JPEG) on pictures among the documents.
dravik_platform::PageFileChooser page_file_chooser(const std::vector<std::string>& mime_types);

}  // namespace dravik_zozo_derez::app
