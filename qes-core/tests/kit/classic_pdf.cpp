/*
 * Writes small PDF files as text, noting each object's byte offset while appending so that the
 * cross-reference table agrees with the body. classic_page_pdf builds a content stream and hands
 * its four objects to classic_pdf.
 */
#include "kit/classic_pdf.h"

#include <cstdio>

namespace dravik_test {

std::string classic_pdf(const std::vector<std::string>& objects, const std::string& header, int root) {
  std::string out = header;
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended and counted from the start of the header: with the
    // default nine-byte header, object 1 is at 0000000009.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // One more than the objects, for the free entry 0.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char buf[32];
    // Each entry must be exactly 20 bytes, so the space before the line feed is needed.
    std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", off);
    out += buf;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root " + std::to_string(root) + " 0 R >>\n";
  out += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string classic_page_pdf(std::size_t content_size) {
  std::string ops;
  ops.reserve(content_size + 64);
  // Stops only after a whole line, so the stream can run slightly past content_size.
  for (unsigned i = 0; ops.size() < content_size; ++i) {
    ops += std::to_string(i % 500) + " 10 m 20 " + std::to_string(i % 700) + " l S\n";
  }
  return classic_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
                      "<< /Length " + std::to_string(ops.size()) + " >>\nstream\n" + ops + "\nendstream"});
}

}  // namespace dravik_test
