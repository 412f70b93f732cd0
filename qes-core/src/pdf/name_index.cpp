#include "pdf/name_index.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace dravik_qes_core::pdf {

NameIndex::NameIndex(std::string_view bytes, std::initializer_list<std::string_view> names) : hits_(names.size()) {
  const std::vector<std::string_view> asked(names);
  // The asked names by the byte after their "/": any other "/" costs one look-up in this table.
  std::array<std::vector<std::size_t>, 256> by_second;
  for (std::size_t i = 0; i < asked.size(); ++i) {
    // A name that is not "/" and more is never found (see the header); none is asked for by this program.
    if (asked[i].size() >= 2 && asked[i][0] == '/') by_second[static_cast<unsigned char>(asked[i][1])].push_back(i);
  }
  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  for (const char* p = begin; p < end;) {
    const char* slash = static_cast<const char*>(std::memchr(p, '/', static_cast<std::size_t>(end - p)));
    if (slash == nullptr) break;
    p = slash + 1;
    if (p == end) break;
    for (const std::size_t i : by_second[static_cast<unsigned char>(*p)]) {
      const std::string_view name = asked[i];
      if (name.size() <= static_cast<std::size_t>(end - slash) && std::memcmp(slash, name.data(), name.size()) == 0) {
        hits_[i].push_back(static_cast<std::size_t>(slash - begin));
      }
    }
  }
}

std::size_t NameIndex::find(std::size_t which, std::size_t from) const {
  const std::vector<std::size_t>& hits = hits_.at(which);
  const auto it = std::lower_bound(hits.begin(), hits.end(), from);
  return it == hits.end() ? std::string_view::npos : *it;
}

}  // namespace dravik_qes_core::pdf
