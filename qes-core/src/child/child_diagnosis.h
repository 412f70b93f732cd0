// The log-safe diagnosis of a failed child's standard error.
#pragma once

#include <string>
#include <string_view>

namespace dravik_qes_core::child {

// "diag={category}{ ckr=NAME,NAME} stderr_len={bytes}": a failure category
// found by fixed phrases, the standard CKR_ names the text mentions (in list
// order) and the text's length. Nothing of the child's own words beyond those
// fixed names, so it can go into log lines and failure texts.
std::string classify_child_failure(std::string_view text);

}  // namespace dravik_qes_core::child
