// Recognising an e-Yazışma package among ZIP inputs by its relationships part.
#pragma once

#include <string_view>

namespace dravik_qes_core::verify::eyp {

// True when `_rels/.rels` (at most 2 MiB) names the e-Yazışma relationship namespace, ASCII case folded.
bool is_eyp_package(std::string_view zip);

}  // namespace dravik_qes_core::verify::eyp
