// Where chosen PDF names occur in a whole file, found in one pass over its bytes.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace dravik_qes_core::pdf {

// Every occurrence of each asked name (a "/" and at least one byte after it) as a plain byte match anywhere in
// the bytes, inside strings and streams too and whatever byte follows it: the positions that repeated
// std::string_view::find calls would give. The file is read once however many names are asked for, each "/" is
// looked at once, and only a "/" followed by the second byte of an asked name is compared further; a whole-file
// search per name would read a large file again for each name and stop at every "/" of it.
class NameIndex {
 public:
  // Each name starts with "/" and has at least one more byte; any other is never found.
  NameIndex(std::string_view bytes, std::initializer_list<std::string_view> names);

  // The positions of the name asked for in place `which`, in file order.
  std::span<const std::size_t> positions(std::size_t which) const { return hits_.at(which); }
  // The first occurrence at or after `from`, else std::string_view::npos: bytes.find(name, from).
  std::size_t find(std::size_t which, std::size_t from) const;
  bool contains(std::size_t which) const { return !hits_.at(which).empty(); }

 private:
  std::vector<std::vector<std::size_t>> hits_;
};

}  // namespace dravik_qes_core::pdf
