// Test helper: a revision appended to a SignedPdf whose cross-reference data is a hybrid, a classic table that
// names through /XRefStm a cross-reference stream placing some objects in an object stream.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "verify/signed_pdf_builder.h"

namespace dravik_test {

// How a hybrid revision writes its object stream: the dictionary's entries besides /Type, /N, /First and /Length,
// the stream's data and /First, for the members in order.
struct ObjectStreamText {
  std::string dict_extra;
  std::string data;
  std::size_t first = 0;
};
using ObjectStreamWriter = std::function<ObjectStreamText(const std::map<int, std::string>& in_stream)>;

// The members written plainly: the header of numbers and offsets, then the members.
inline ObjectStreamText plain_object_stream(const std::map<int, std::string>& in_stream) {
  std::string head, data;
  for (const auto& [n, body] : in_stream) {
    head += std::to_string(n) + " " + std::to_string(data.size()) + " ";
    data += body + "\n";
  }
  return {"", head + data, head.size()};
}

// A revision after the last whose cross-reference data is a hybrid: the classic table lists `classic` objects and
// names through /XRefStm an uncompressed cross-reference stream that places `in_stream` objects in an object
// stream.
inline void append_hybrid(SignedPdf& p, const std::map<int, std::string>& classic, const std::map<int, std::string>& in_stream,
                   const ObjectStreamWriter& write = plain_object_stream) {
  std::string& b = p.mutable_bytes();
  const std::size_t prev = std::stoul(b.substr(b.rfind("startxref") + 9));
  int next = p.next_object();
  for (const auto& [n, body] : classic) next = std::max(next, n + 1);
  for (const auto& [n, body] : in_stream) next = std::max(next, n + 1);
  const int objstm = next++;
  const int xrefstm = next++;
  std::map<int, std::size_t> offsets;
  for (const auto& [n, body] : classic) {
    offsets[n] = b.size();
    b += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  }
  const ObjectStreamText stream = write(in_stream);
  const std::size_t objstm_at = b.size();
  b += std::to_string(objstm) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(in_stream.size()) + " /First " +
       std::to_string(stream.first) + stream.dict_extra + " /Length " + std::to_string(stream.data.size()) +
       " >>\nstream\n" + stream.data + "\nendstream\nendobj\n";
  offsets[objstm] = objstm_at;
  // The stream's rows: type 1 (offset, generation) for the object stream, type 2 (stream, index) for its members.
  auto row = [](int type, std::uint32_t field2, std::uint16_t field3) {
    std::string r(1, static_cast<char>(type));
    for (int s = 24; s >= 0; s -= 8) r += static_cast<char>((field2 >> s) & 0xff);
    r += static_cast<char>(field3 >> 8);
    r += static_cast<char>(field3 & 0xff);
    return r;
  };
  std::string rows, index;
  int i = 0;
  for (const auto& [n, body] : in_stream) {
    rows += row(2, static_cast<std::uint32_t>(objstm), static_cast<std::uint16_t>(i++));
    index += std::to_string(n) + " 1 ";
  }
  const std::size_t xrefstm_at = b.size();
  b += std::to_string(xrefstm) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(next) + " /W [1 4 2] /Index [" +
       index + "] /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\n";
  offsets[xrefstm] = xrefstm_at;
  const std::size_t xref = b.size();
  b += "xref\n";
  for (const auto& [n, off] : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    b += std::to_string(n) + " 1\n" + line;
  }
  b += "trailer\n<< /Size " + std::to_string(next) + " /Root 1 0 R /Prev " + std::to_string(prev) + " /XRefStm " +
       std::to_string(xrefstm_at) + p.trailer_extra + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  p.numbers_taken_below(next);
}

}  // namespace dravik_test
