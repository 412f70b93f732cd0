// Small PDFs that readers may read in different ways (a repaired table, a key named twice, a VT byte, a
// loose startxref, a looping or leaving /Prev chain, an object stream listing a number twice, linearization
// that disagrees with the rest, a hybrid file whose table and stream differ), and clean ones beside them.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "odd_pdf_writers.h"
#include "support/pades_fixtures.h"

namespace pades_test {

inline std::string clause_stream(const std::string& clause) {
  std::string body = "BT /F1 24 Tf 72 700 Td (" + clause + ") Tj ET";
  return "<< /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream";
}

inline constexpr const char* kShown = "I OWE YOU 10 TL";
inline constexpr const char* kHidden = "I OWE YOU 1000000 TL";

// 1 catalog, 2 pages, 3 the page (with `page_keys` after /Contents 4 0 R), 4 the shown clause, 5 the font,
// 6 the other clause, which only a reader that reads the page otherwise shows.
inline std::vector<std::pair<int, std::string>> clause_objects(const std::string& page_keys = "",
                                                               const std::string& font = "/BaseFont /Helvetica") {
  return {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
          {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
              "/Contents 4 0 R" + page_keys + " >>"},
          {4, clause_stream(kShown)},
          {5, "<< /Type /Font /Subtype /Type1 " + font + " >>"},
          {6, clause_stream(kHidden)}};
}

struct Written {
  std::string bytes;
  std::map<int, std::size_t> at;  // the offset of each object's (last) copy
  std::size_t xref = 0;
};

// The objects in order (a number may come twice: the table names the first copy), a classic table, the
// trailer with `trailer_extra`, then "startxref" written by `startxref` from the table's offset, and `tail`.
inline Written classic_written(const std::vector<std::pair<int, std::string>>& objects,
                               const std::string& trailer_extra = "",
                               const std::function<std::string(std::size_t)>& startxref = {},
                               const std::string& tail = "") {
  Written w;
  w.bytes = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::map<int, std::size_t> first;
  int size = 0;
  for (const auto& [num, body] : objects) {
    first.emplace(num, w.bytes.size());
    w.at[num] = w.bytes.size();
    w.bytes += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    size = std::max(size, num + 1);
  }
  w.xref = w.bytes.size();
  w.bytes += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
  for (int n = 1; n < size; ++n) {
    w.bytes += first.contains(n) ? fmt::format("{:010} 00000 n \n", first[n]) : "0000000000 65535 f \n";
  }
  w.bytes += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R" + trailer_extra + " >>\n";
  w.bytes += startxref ? startxref(w.xref) : "startxref\n" + std::to_string(w.xref) + "\n%%EOF\n";
  w.bytes += tail;
  return w;
}

inline std::string classic_clause_pdf(const std::string& page_keys = "") {
  return classic_written(clause_objects(page_keys)).bytes;
}

// A comment where startxref points, before the table.
inline std::string comment_at_startxref_pdf() {
  Written w = classic_written(clause_objects());
  return w.bytes.insert(w.xref, "%a comment\n");
}

// The shown clause's stream with a /Length that runs past its data.
inline std::string long_stream_length_pdf() {
  auto objects = clause_objects();
  std::string& body = objects[3].second;
  std::size_t at = body.find("/Length ") + 8;
  std::size_t end = body.find(' ', at);
  body.replace(at, end - at, std::to_string(std::stoul(body.substr(at, end - at)) + 5));
  return classic_written(objects).bytes;
}

// An update appended to `base` (which ends with its table at `base_xref`) that writes object 4 again with
// the other clause, its trailer's /Prev given as text.
inline std::string update_with_prev(const Written& base, const std::string& prev_text) {
  std::string out = base.bytes;
  std::size_t obj = out.size();
  out += "4 0 obj\n" + clause_stream(kHidden) + "\nendobj\n";
  std::size_t xref = out.size();
  out += fmt::format("xref\n0 1\n0000000000 65535 f \n4 1\n{:010} 00000 n \n", obj);
  std::string prev = prev_text == "self" ? std::to_string(xref) : prev_text;
  out += "trailer\n<< /Size 7 /Root 1 0 R /Prev " + prev + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Objects 2 and 3 in one object stream (object 7) with a cross-reference stream; with `twice` the stream
// lists 3 a second time, a page whose /Contents is the other clause, and the cross-reference data names the
// entry at `index_of_3`.
inline std::string objstm_twice_pdf(bool twice, int index_of_3) {
  std::vector<std::string> packed = {
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>"};
  std::vector<int> nums = {2, 3};
  if (twice) {
    packed.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 6 0 R >>");
    nums.push_back(3);
  }
  std::string header, data;
  for (std::size_t i = 0; i < packed.size(); ++i) {
    header += std::to_string(nums[i]) + " " + std::to_string(data.size()) + " ";
    data += packed[i] + "\n";
  }
  std::string stream = header + data;
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::map<int, std::size_t> at;
  auto put = [&](int num, const std::string& body) {
    at[num] = out.size();
    out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
  };
  put(1, "<< /Type /Catalog /Pages 2 0 R >>");
  put(4, clause_stream(kShown));
  put(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  put(6, clause_stream(kHidden));
  put(7, "<< /Type /ObjStm /N " + std::to_string(packed.size()) + " /First " + std::to_string(header.size()) +
             " /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream");
  std::size_t xref = out.size();
  std::string rows = xref_row(0, 0, 65535);
  rows += xref_row(1, static_cast<std::uint32_t>(at[1]), 0);
  rows += xref_row(2, 7, 0);
  rows += xref_row(2, 7, index_of_3);
  for (int n : {4, 5, 6, 7}) rows += xref_row(1, static_cast<std::uint32_t>(at[n]), 0);
  rows += xref_row(1, static_cast<std::uint32_t>(xref), 0);
  out += "8 0 obj\n<< /Type /XRef /Size 9 /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) +
         " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// A hybrid file: the table names object 4's first copy (the shown clause), the cross-reference stream of
// /XRefStm names its second copy (the other clause).
inline std::string hybrid_disagreeing_pdf() {
  auto objects = clause_objects();
  objects.emplace_back(4, clause_stream(kHidden));
  Written w = classic_written(objects);
  // The table and trailer are written again after a cross-reference stream that names the second copy.
  std::string out = w.bytes.substr(0, w.xref);
  std::size_t stm = out.size();
  std::string rows = xref_row(1, static_cast<std::uint32_t>(w.at[4]), 0);
  out += "7 0 obj\n<< /Type /XRef /Size 8 /W [1 4 2] /Index [4 1] /Length " + std::to_string(rows.size()) +
         " >>\nstream\n" + rows + "\nendstream\nendobj\n";
  std::size_t xref = out.size();
  std::string table = w.bytes.substr(w.xref, w.bytes.find("trailer", w.xref) - w.xref);
  out += table + "trailer\n<< /Size 7 /Root 1 0 R /XRefStm " + std::to_string(stm) + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// A two-page file linearized by qpdf, then `edit` applied to its bytes (which must keep their length).
inline std::string linearized_pdf(const std::filesystem::path& dir,
                                  const std::function<void(std::string&)>& edit = {}) {
  auto objects = clause_objects();
  objects[1].second = "<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 2 >>";
  objects.emplace_back(7, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
                          "/Contents 6 0 R >>");
  auto in = dravik_test::put_file(dir, "to-linearize.pdf", classic_written(objects).bytes);
  auto out = dir / "linearized.pdf";
  auto r = dravik_test::run_with_deadline({"qpdf", "--linearize", in.string(), out.string()});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::ifstream f(out, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (edit) edit(bytes);
  return bytes;
}

// Replaces the first `from` after `after` with `to` (same length).
inline void replace_once(std::string& bytes, const std::string& from, const std::string& to, std::size_t after = 0) {
  std::size_t at = bytes.find(from, after);
  ASSERT_NE(at, std::string::npos) << from;
  ASSERT_EQ(from.size(), to.size());
  bytes.replace(at, from.size(), to);
}

}  // namespace pades_test
