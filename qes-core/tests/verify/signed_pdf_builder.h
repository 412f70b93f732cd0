// Test helper: PDFs signed by incremental updates whose CMS value comes from `openssl cms -sign -binary -cades`,
// document timestamps, document security store revisions and other later revisions, as other signers write them.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/pades_fixtures.h"
#include "support/temp_dir.h"

namespace dravik_test {

inline std::string hex_of(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

inline std::string stream_object(const std::string& dict_extra, const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + dict_extra + " >>\nstream\n" + data + "\nendstream";
}

// A one-page document whose objects are 1 catalog, 2 pages, 3 page, 4 content; signatures add fields to it.
class SignedPdf {
 public:
  explicit SignedPdf(const std::filesystem::path& work) : work_(work) {
    bytes_ = build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
                        stream_object("", "BT /F1 24 Tf 72 720 Td (Merhaba) Tj ET")});
    next_ = 5;
    const std::string d = work_.string();
    const std::string setup =
        "cd '" + d + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -subj /CN=TestCA "
        "-days 30 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout s.key -out s.csr -subj '/CN=Imzaci' 2>/dev/null"
        " && openssl x509 -req -in s.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out s.pem -days 30 2>/dev/null"
        " && openssl x509 -in s.pem -outform DER -out s.der && openssl x509 -in ca.pem -outform DER -out ca.der"
        " && : > index.txt"
        " && openssl ocsp -issuer ca.pem -cert s.pem -no_nonce -reqout req.der"
        " && openssl ocsp -index index.txt -rsigner ca.pem -rkey ca.key -CA ca.pem -reqin req.der -respout resp.der"
        " >/dev/null 2>&1";
    ok_ = std::system(setup.c_str()) == 0;
  }

  bool ok() const { return ok_; }
  const std::string& bytes() const { return bytes_; }
  std::string& mutable_bytes() { return bytes_; }
  std::filesystem::path path(const std::string& name) const { return work_ / name; }
  int next_object() const { return next_; }
  // Objects written by hand after the last revision take the numbers below `number`: later ones start there.
  void numbers_taken_below(int number) { next_ = std::max(next_, number); }
  // The test root (DER), the one extra root a verification of these files trusts.
  std::string root_der() const { return read_file(work_ / "ca.der"); }

  // Appends objects (number → body) as an incremental update; `extra_tail` follows "%%EOF".
  void append_revision(const std::map<int, std::string>& objects, const std::string& unlisted = "") {
    std::string rev;
    std::map<int, std::size_t> offsets;
    std::string head = bytes_;
    if (!head.empty() && head.back() != '\n') head += '\n';
    for (const auto& [num, body] : objects) {
      offsets[num] = head.size() + rev.size();
      rev += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
      if (num >= next_) next_ = num + 1;
    }
    rev += unlisted;
    const std::size_t xref = head.size() + rev.size();
    rev += "xref\n";
    for (const auto& [num, off] : offsets) {
      char line[32];
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
      rev += std::to_string(num) + " 1\n" + line;
    }
    rev += "trailer\n<< /Size " + std::to_string(next_) + " /Root 1 0 R /Prev " + std::to_string(last_xref()) +
           trailer_extra + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    bytes_ = head + rev;
  }

  // Written into the trailer of every revision appended while it is set.
  std::string trailer_extra;
  // Kept in the catalog of every later revision, from the next sign() on.
  void keep_in_catalog(const std::string& entries) { catalog_extra_ += entries; }

  // Form fields that are their own widgets on the page (objects the file already holds): every later signature
  // keeps them in /Fields and /Annots.
  std::vector<int> form_fields;
  // Annotations on the page besides the fields: every later signature keeps them in /Annots.
  std::vector<int> page_annots;
  // Objects written with the next sign()'s revision, and what its widget carries besides its own keys.
  std::map<int, std::string> next_objects;
  std::string next_widget_extra;

  // A new signature field with a CMS signature (or a document timestamp) over the file as it then is.
  // `sig_extra` goes into the signature dictionary, `catalog_extra` into the catalog.
  bool sign(bool document_timestamp = false, const std::string& sig_extra = "", const std::string& catalog_extra = "") {
    const int sig = next_;
    const int field = next_ + 1;
    fields_.push_back(field);
    std::string field_refs;
    for (int f : form_fields) field_refs += std::to_string(f) + " 0 R ";
    for (int f : fields_) field_refs += std::to_string(f) + " 0 R ";
    std::string annot_refs = field_refs;
    for (int a : page_annots) annot_refs += std::to_string(a) + " 0 R ";
    const std::string placeholder(2 * kReserved, '0');
    std::string dict = document_timestamp ? "<< /Type /DocTimeStamp /Filter /Adobe.PPKLite /SubFilter /ETSI.RFC3161"
                                          : "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached";
    dict += sig_extra + " /ByteRange " + std::string(kRangeWidth, ' ') + " /Contents <" + placeholder + "> >>";
    catalog_extra_ = catalog_extra.empty() ? catalog_extra_ : catalog_extra;
    std::map<int, std::string> objects = std::move(next_objects);
    next_objects.clear();
    objects[1] = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + field_refs + "] /SigFlags 3 >>" +
                 catalog_extra_ + " >>";
    if (!objects.contains(3)) {
      objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Annots [" + annot_refs + "] >>";
    }
    objects[sig] = dict;
    objects[field] = "<< /FT /Sig /T (Imza" + std::to_string(field) + ") /V " + std::to_string(sig) +
                     " 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /F 132 /P 3 0 R" + next_widget_extra + " >>";
    next_widget_extra.clear();
    append_revision(objects);
    const std::size_t open = bytes_.rfind("/Contents <" + placeholder) + 10;
    const std::size_t close = open + 1 + placeholder.size();
    const std::size_t range_at = bytes_.rfind("/ByteRange ", open) + 11;
    const std::size_t c = close + 1;
    std::string range = "[0 " + std::to_string(open) + " " + std::to_string(c) + " " +
                        std::to_string(bytes_.size() - c) + "]";
    range.resize(kRangeWidth, ' ');
    bytes_.replace(range_at, kRangeWidth, range);
    const std::string covered = bytes_.substr(0, open) + bytes_.substr(c);
    put_file(work_, "covered.bin", covered);
    const std::string d = work_.string();
    const std::string cmd = "cd '" + d + "' && openssl cms -sign -binary -cades -in covered.bin -signer s.pem "
                            "-inkey s.key -certfile ca.pem -outform DER -out sig.der 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return false;
    std::string der = read_file(work_ / "sig.der");
    // A hook may replace the value (a timestamp token over the covered bytes) or extend the CMS.
    if (value_hook) der = value_hook(work_ / "covered.bin", der);
    if (der.empty()) return false;
    last_cms_ = der;
    std::string hex = hex_of(der);
    if (hex.size() > placeholder.size()) return false;
    hex.resize(placeholder.size(), '0');
    bytes_.replace(open + 1, hex.size(), hex);
    return true;
  }

  // A revision that adds a document security store with the given items (DER) and sets it in the catalog.
  // `more` adds other objects to the same revision.
  void add_dss(const std::vector<std::string>& certs, const std::vector<std::string>& ocsps,
               std::map<int, std::string> more = {}, const std::string& unlisted = "",
               const std::vector<std::string>& crls = {}) {
    std::map<int, std::string> objs = std::move(more);
    int n = next_ + 1;
    std::string cert_refs, ocsp_refs, crl_refs;
    for (const auto& c : certs) {
      objs[n] = stream_object("", c);
      cert_refs += std::to_string(n++) + " 0 R ";
    }
    for (const auto& o : ocsps) {
      objs[n] = stream_object("", o);
      ocsp_refs += std::to_string(n++) + " 0 R ";
    }
    for (const auto& c : crls) {
      objs[n] = stream_object("", c);
      crl_refs += std::to_string(n++) + " 0 R ";
    }
    const int dss = next_;
    objs[dss] = "<< /Certs [" + cert_refs + "] /OCSPs [" + ocsp_refs + "]" +
                (crls.empty() ? std::string() : " /CRLs [" + crl_refs + "]") + " >>";
    catalog_extra_ += " /DSS " + std::to_string(dss) + " 0 R";
    std::string field_refs;
    for (int f : form_fields) field_refs += std::to_string(f) + " 0 R ";
    for (int f : fields_) field_refs += std::to_string(f) + " 0 R ";
    objs[1] = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + field_refs + "] /SigFlags 3 >>" +
              catalog_extra_ + " >>";
    append_revision(objs, unlisted);
  }

  const std::string& last_cms() const { return last_cms_; }

  // Given the covered bytes' file and the CMS made by openssl, the value to embed; used by the next sign().
  std::function<std::string(const std::filesystem::path&, const std::string&)> value_hook;

 private:
  static constexpr std::size_t kReserved = 8192;
  static constexpr std::size_t kRangeWidth = 48;

  std::size_t last_xref() const {
    const std::size_t at = bytes_.rfind("startxref");
    return std::stoul(bytes_.substr(at + 9));
  }

  std::filesystem::path work_;
  std::string bytes_;
  int next_ = 1;
  std::vector<int> fields_;
  std::string catalog_extra_;
  std::string last_cms_;
  bool ok_ = false;
};

}  // namespace dravik_test
