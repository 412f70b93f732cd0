// CmsError: why a CMS structure could not be built, as an English text for the caller to wrap.
#pragma once

#include <string>

namespace dravik_qes_core::cms {

struct CmsError {
  std::string text;
  bool operator==(const CmsError&) const = default;
};

}  // namespace dravik_qes_core::cms
