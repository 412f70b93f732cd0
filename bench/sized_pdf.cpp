/*
 * Builds a one-page PDF of a requested size in memory, noting where every object begins so that
 * the cross-reference table at the end can point back to them, then writes it out in two parts.
 */
#include "sized_pdf.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace dravik_bench {

bool make_pdf(unsigned megabytes, const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string head = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  auto obj = [&](const std::string& text) {
    // Recorded before the text is appended, and the new count doubles as the object number: the
    // first call writes "1 0 obj".
    offsets.push_back(head.size());
    head += std::to_string(offsets.size()) + " 0 obj\n" + text + "\nendobj\n";
  };
  obj("<< /Type /Catalog /Pages 2 0 R >>");
  obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>");
  std::string content;
  std::mt19937_64 rng(46);
  const std::size_t want = static_cast<std::size_t>(megabytes) << 20;
  // The last line overshoots want by at most 51 bytes, so 64 spare bytes prevent a reallocation.
  content.reserve(want + 64);
  while (content.size() < want) content += "BT /F1 12 Tf 72 700 Td (" + std::to_string(rng()) + ") Tj ET\n";
  offsets.push_back(head.size());
  head += "4 0 obj\n<< /Length " + std::to_string(content.size()) + " >>\nstream\n";
  out << head << content;
  std::size_t at = head.size() + content.size();
  std::string rest = "\nendstream\nendobj\n";
  const std::size_t xref = at + rest.size();
  rest += "xref\n0 5\n0000000000 65535 f \n";
  for (std::size_t o : offsets) {
    char line[32];
    // The PDF format fixes a table entry at 20 bytes, trailing space included.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    rest += line;
  }
  rest += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  out << rest;
  return static_cast<bool>(out);
}

}  // namespace dravik_bench
