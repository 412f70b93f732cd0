// Unicode helpers of the stamp texts: trimming and blank checks by Unicode white space, words and Turkish upper-casing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dravik_qes_core::appearance {

std::string trim_unicode(std::string_view text);
// Empty after trimming Unicode white space at both ends.
bool is_blank(std::string_view text);
// Non-empty words between runs of Unicode white space.
std::vector<std::string> split_words(std::string_view text);
// Turkish upper case of one character (i → İ, ı → I, full mappings otherwise).
std::string upper_tr(char32_t cp);

}  // namespace dravik_qes_core::appearance
