// Test helper: documents whose attachment or file-carrying entry stands behind VT (0x0B), a byte qpdf reads as
// white space and the written list of white space does not name. Each says how qpdf itself shows the entry, so
// a test can hold the program's reading against qpdf's.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/pades_fixtures.h"

namespace dravik_test {

struct DisputedByteDoc {
  const char* name;
  std::string catalog_extra;          // inside the catalog's dictionary
  std::vector<int> page_annots;       // the page's /Annots, written plainly
  std::map<int, std::string> objects;  // from the first free number on
  // How qpdf shows the entry: the attachment "a.txt" listed by `qpdf --list-attachments` (show_object 0), or
  // `qpdf --show-object=<show_object>` printing `shown`.
  int show_object = 0;
  std::string shown;
};

inline std::string vt_stream(const std::string& dict_extra, const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + dict_extra + " >>\nstream\n" + data + "\nendstream";
}

// The cases, their own objects numbered from `b` on (the catalog is object 1).
inline std::vector<DisputedByteDoc> disputed_byte_docs(int b) {
  auto r = [](int n) { return std::to_string(n) + " 0 R"; };
  const std::string spec = "<< /Type /Filespec /F (a.txt) /EF << /F " + r(b + 2) + " >> >>";
  const std::string file = vt_stream(" /Type /EmbeddedFile", "ek");
  return {
      {"the catalog's /Names", "/Names\v<< /EmbeddedFiles " + r(b) + " >>", {},
       {{b, "<< /Names [(a.txt) " + r(b + 1) + "] >>"}, {b + 1, spec}, {b + 2, file}}},
      {"the name dictionary's /EmbeddedFiles", "/Names << /EmbeddedFiles\v" + r(b) + " >>", {},
       {{b, "<< /Names [(a.txt) " + r(b + 1) + "] >>"}, {b + 1, spec}, {b + 2, file}}},
      {"the name tree leaf's /Names", "/Names << /EmbeddedFiles " + r(b) + " >>", {},
       {{b, "<< /Names\v[(a.txt) " + r(b + 1) + "] >>"}, {b + 1, spec}, {b + 2, file}}},
      {"every key of the tree, the file specification and the file", "/Names << /EmbeddedFiles " + r(b) + " >>", {},
       {{b, "<</Names\v[(a.txt)\v" + std::to_string(b + 1) + "\v0\vR]>>"},
        {b + 1, "<</Type\v/Filespec\v/F\v(a.txt)\v/EF\v<</F\v" + std::to_string(b + 2) + "\v0\vR>>>>"},
        {b + 2, vt_stream("\v/Type\v/EmbeddedFile", "ek")}}},
      {"a file attachment annotation's /Subtype", "", {b},
       {{b, "<< /Type /Annot /Subtype\v/FileAttachment /Rect [0 0 9 9] /FS (a.txt) >>"}}, b,
       "/Subtype /FileAttachment"},
      {"an annotation's /AF", "", {b},
       {{b, "<< /Type /Annot /Subtype /Square /Rect [0 0 9 9] /AF\v[" + r(b + 1) + "] >>"},
        {b + 1, "<< /Type /Filespec /F (a.txt) >>"}},
       b, "/AF ["},
      {"the catalog's /AF", "/AF\v[" + r(b) + "]", {}, {{b, "<< /Type /Filespec /F (a.txt) >>"}}, 1, "/AF ["},
      {"a launch action's /EF", "/OpenAction << /S /Launch /F << /Type /Filespec /F (a.exe) /EF\v<< /F " + r(b) +
                                    " >> >> >>",
       {}, {{b, vt_stream("", "MZ")}}, 1, "/EF << /F"},
  };
}

// The case as readers that take VT for a name byte read it: each VT that ends a name becomes a regular byte of
// that name ("/Names\v<<" is "/NamesX <<"), any other becomes a space. No file is reachable in the result.
inline DisputedByteDoc with_vt_as_name_byte(DisputedByteDoc c) {
  auto rewrite = [](const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] != '\v') {
        out += s[i];
        continue;
      }
      std::size_t j = i;
      while (j > 0 && s[j - 1] != '/' && s[j - 1] != ' ' && s[j - 1] != '\v' && s[j - 1] != '<' && s[j - 1] != '[' &&
             s[j - 1] != '(' && s[j - 1] != ')' && s[j - 1] != '>' && s[j - 1] != ']') {
        --j;
      }
      const bool ends_name = j > 0 && j < i && s[j - 1] == '/';
      out += ends_name ? "X " : " ";
    }
    return out;
  };
  c.catalog_extra = rewrite(c.catalog_extra);
  for (auto& [n, body] : c.objects) body = rewrite(body);
  return c;
}

// The case as a one-page document of its own: 1 catalog, 2 pages, 3 page, its objects from 4 on.
inline std::string disputed_byte_pdf(const DisputedByteDoc& c) {
  std::string annots;
  for (int a : c.page_annots) annots += std::to_string(a) + " 0 R ";
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R " + c.catalog_extra + " >>",
                                   "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842]" +
                                       (annots.empty() ? std::string() : " /Annots [" + annots + "]") + " >>"};
  for (const auto& [n, body] : c.objects) objects.push_back(body);
  return build_pdf(objects);
}

}  // namespace dravik_test
