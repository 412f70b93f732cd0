// Line-end normalisation while copying the input to the parser, one chunk at a time.
#include "verify/tree/line_end_reader.h"

#include <algorithm>
#include <cstring>

namespace dravik_qes_core::verify::tree {

bool LineEndReader::read_chunk(std::string& out) {
  if (pos_ >= input_.size()) return false;
  const std::size_t end = std::min(input_.size(), pos_ + kChunk);
  const char* src = reinterpret_cast<const char*>(input_.data());
  std::size_t i = pos_;
  while (i < end) {
    const void* cr = std::memchr(src + i, '\r', end - i);
    const std::size_t stop = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - src) : end;
    out.append(src + i, stop - i);
    i = stop;
    if (i < end) {
      out.push_back('\n');
      ++i;
      // A CR at the end of the chunk still pairs with an LF that starts the next one.
      if (i < input_.size() && src[i] == '\n') ++i;
    }
  }
  pos_ = i;
  return true;
}

}  // namespace dravik_qes_core::verify::tree
