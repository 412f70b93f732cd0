// Test helpers for UDF packages: ZIP files written by python3's zipfile, content.xml assembled run by run with
// the offsets counted in UTF-16 code units, and image headers written byte by byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/softhsm_fixture.h"
#include "support/temp_dir.h"

namespace dravik_test::udf {

using Members = std::vector<std::pair<std::string, std::string>>;

// A ZIP of the members in order (deflated unless `stored`); empty when python3 failed.
inline std::string zip_with_python(const std::filesystem::path& dir, const Members& members, bool stored = false) {
  const auto script = dir / "make_zip.py";
  write_file(script,
             "import sys, zipfile, warnings\n"
             "warnings.simplefilter('ignore')\n"
             "method = zipfile.ZIP_STORED if sys.argv[2] == 'store' else zipfile.ZIP_DEFLATED\n"
             "with zipfile.ZipFile(sys.argv[1], 'w', method) as z:\n"
             "    for i in range(3, len(sys.argv), 2):\n"
             "        z.writestr(sys.argv[i], open(sys.argv[i + 1], 'rb').read())\n");
  const auto out = dir / "package.udf";
  std::filesystem::remove(out);
  std::vector<std::string> argv = {"python3", script.string(), out.string(), stored ? "store" : "deflate"};
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto path = dir / ("member-" + std::to_string(i));
    write_file(path, members[i].second);
    argv.push_back(members[i].first);
    argv.push_back(path.string());
  }
  if (run_command(argv).exit_code != 0) return {};
  const auto bytes = read_bytes(out);
  return std::string(bytes.begin(), bytes.end());
}

inline std::size_t utf16_length(const std::string& utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if ((b & 0xC0) == 0x80) continue;
    units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

inline std::string xml_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<') {
      out += "&lt;";
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '\r') {
      out += "&#13;";
    } else {
      out += c;
    }
  }
  return out;
}

// A content.xml built run by run: every run's text is appended to the document text and the run element points
// at it.
class ContentBuilder {
 public:
  // `<content startOffset=".." length=".." attrs/>` for the text, appended to the document text.
  std::string run(const std::string& text, const std::string& attrs = "", const std::string& element = "content") {
    const std::size_t start = offset_;
    text_ += text;
    offset_ += utf16_length(text);
    return "<" + element + " startOffset=\"" + std::to_string(start) + "\" length=\"" +
           std::to_string(offset_ - start) + "\"" + (attrs.empty() ? "" : " " + attrs) + "/>";
  }
  // Text that no run points at.
  void loose(const std::string& text) {
    text_ += text;
    offset_ += utf16_length(text);
  }
  std::size_t offset() const { return offset_; }

  // The whole content.xml; `elements` is the inside of the elements element.
  std::string xml(const std::string& elements, const std::string& styles = "", const std::string& root_attrs = "",
                  const std::string& properties = "", const std::string& elements_attrs = "") const {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<template" + (root_attrs.empty() ? "" : " " + root_attrs) +
           "><content><![CDATA[" + text_ + "]]></content>" + properties + "<styles>" + styles +
           "</styles><elements" + (elements_attrs.empty() ? "" : " " + elements_attrs) + ">" + elements +
           "</elements></template>";
  }

 private:
  std::string text_;
  std::size_t offset_ = 0;
};

inline std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A PNG signature and IHDR chunk of the given size (no pixel data: only the header is read).
inline std::string png_header(std::uint32_t width, std::uint32_t height) {
  return std::string("\x89PNG\r\n\x1A\n", 8) + be32(13) + "IHDR" + be32(width) + be32(height) +
         std::string("\x08\x06\x00\x00\x00", 5) + be32(0);
}

inline std::string gif87a(std::uint16_t width, std::uint16_t height) {
  return std::string("GIF87a") + static_cast<char>(width & 0xFF) + static_cast<char>(width >> 8) +
         static_cast<char>(height & 0xFF) + static_cast<char>(height >> 8) + std::string("\x80\x00\x00", 3);
}

// A JPEG start, an optional table segment (C4) first, then the frame header `frame` (C0 or C2) of the size.
inline std::string jpeg(std::uint8_t frame, std::uint16_t width, std::uint16_t height, bool table_first) {
  std::string out("\xFF\xD8", 2);
  out += std::string("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
  if (table_first) out += std::string("\xFF\xC4\x00\x06\x00\x01\x02\x03", 8);
  out += '\xFF';
  out += static_cast<char>(frame);
  out += std::string("\x00\x11\x08", 3);
  out += static_cast<char>(height >> 8);
  out += static_cast<char>(height & 0xFF);
  out += static_cast<char>(width >> 8);
  out += static_cast<char>(width & 0xFF);
  out += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
  out += std::string("\xFF\xD9", 2);
  return out;
}

}  // namespace dravik_test::udf
