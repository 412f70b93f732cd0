// The path rules of the module gate as pure functions of their inputs: absoluteness, equality, trust.
#pragma once

#include <string_view>
#include <vector>

#include "paths/path_classify.h"
#include "pkcs11/known_modules.h"

namespace dravik_qes_core::pkcs11 {

// Windows: a drive letter, a colon and a separator, a network path (two
// leading separators) or an extended-length path ("\\?\"). macOS and Linux:
// a leading "/".
bool module_path_absolute(std::string_view path, paths::Platform platform);

// Component-wise equality. Repeated separators and "." components are
// ignored; a rooted path never equals an unrooted one. Windows: '/' and '\'
// both separate, the drive letter ignores case, and the extended-length form
// never equals the ordinary form. macOS and Linux: only '/' separates.
bool module_path_equal(std::string_view a, std::string_view b, paths::Platform platform);

// True when the path lies in a system folder of the platform (path_classify
// gives SystemFolder) or equals an entry of the list.
bool module_path_trusted(std::string_view path, const std::vector<KnownModule>& known,
                         paths::Platform platform);

}  // namespace dravik_qes_core::pkcs11
