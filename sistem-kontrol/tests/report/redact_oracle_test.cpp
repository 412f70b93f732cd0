// report_redact must give byte for byte what Python's re gives for the same
// patterns (written out again in redact_oracle.py) over a generated corpus of
// paths, links, e-mail addresses, certificate names and numbers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kit/command_output.h"
#include "report/redact.h"

namespace {

using dravik_sistem_kontrol::report::report_redact;

constexpr const char* kPython = "/usr/bin/python3";

std::string hex(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

class Corpus {
 public:
  explicit Corpus(std::uint32_t seed) : rng_(seed) {}

  std::string text() {
    // Joiners always hold a character that cannot belong to a keyword, so no
    // Turkish dotted or dotless i ends up inside an attribute name (the one
    // place where Python's case folding and PCRE2's differ).
    static const std::vector<std::string> joiners = {" ", ", ", "; ", " → ", "\n", " (", ") ", ": "};
    std::string out;
    const int pieces = 1 + pick(5);
    for (int i = 0; i < pieces; ++i) {
      if (i > 0) out += one_of(joiners);
      out += piece();
    }
    return out;
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }
  const std::string& one_of(const std::vector<std::string>& v) { return v[static_cast<std::size_t>(pick(static_cast<int>(v.size())))]; }

  std::string word() {
    static const std::vector<std::string> words = {
        "Belgeler", "Kira Sözleşmesi", "rapor", "çalışıyor", "Şükrü", "İstanbul", "ığüşöç", "ÇĞİÖŞÜ",
        "ali veli", "x86_64", "1.2.3", "15.03.2027", "a", "arşiv", "Masaüstü", "son hâli", "v2", "ısı"};
    std::string w = one_of(words);
    switch (pick(6)) {
      case 0: return "(" + w + ")";
      case 1: return "[" + w + "]";
      case 2: return w + " (" + std::to_string(pick(10));  // unbalanced on purpose
      case 3: return w + "]";
      default: return w;
    }
  }

  std::string extension() {
    static const std::vector<std::string> exts = {"pdf", "PDF", "docx", "tar", "gz", "so", "1", "2027",
                                                  "p7s", "x86", "longextension", "tr", "ş", ""};
    return one_of(exts);
  }

  std::string path() {
    static const std::vector<std::string> roots = {"/", "C:\\", "\\\\server\\", "//", "/home/", "/Users/",
                                                   "C:\\Users\\", "~/", "HOME\\"};
    std::string out = one_of(roots);
    const int depth = 1 + pick(4);
    for (int i = 0; i < depth; ++i) {
      if (i > 0) out += pick(3) == 0 ? "\\" : "/";
      out += word();
      if (pick(4) == 0) out += std::string(static_cast<std::size_t>(pick(130)), 'n');
    }
    if (pick(3) != 0) out += "." + extension();
    return out;
  }

  std::string link() {
    static const std::vector<std::string> schemes = {"https://", "http://", "ftp://", "s3+x.y-z://", "1bad://", "HTTPS://"};
    static const std::vector<std::string> users = {"ali:s3cret@", "veli@", "a b@", "", "", "şifre:ğ@"};
    static const std::vector<std::string> hosts = {"ocsp.a.com.tr", "example.com", "[::1]:8080", "host", "kamusm.gov.tr:80"};
    std::string out = one_of(schemes) + one_of(users) + one_of(hosts);
    if (pick(2) == 0) out += "/" + word() + "/" + word() + "." + extension();
    if (pick(3) == 0) out += "?q=" + std::to_string(pick(100000));
    return out;
  }

  std::string email() {
    static const std::vector<std::string> locals = {"ali.veli", "a_b%c+d", "destek", "x-y", "ŞÜ"};
    static const std::vector<std::string> domains = {"example.com", "a.com.tr", "b.c", "host.x1", "yerel"};
    return one_of(locals) + "@" + one_of(domains);
  }

  std::string dn() {
    static const std::vector<std::string> keys = {"CN", "cn", "SerialNumber", "GIVENNAME", "GN", "G", "SURNAME",
                                                  "SN", "title", "T", "OU", "uid", "PSEUDONYM", "emailAddress",
                                                  "E", "OID.2.5.4.5", "2.5.4.42", "oid.1.2.840.113549.1.9.1",
                                                  "O", "C", "L", "2.5.4.6"};
    static const std::vector<std::string> values = {
        "Ali Veli", "\"12 34, 56\"", "\"kaçış \\\" içinde\"", "Ali\\, Veli", "TR12345678901", "Şükrü Öz",
        "Dr.", "a@b.co", "x/y", "Birim + Alt", "\"açık", "son\\"};
    static const std::vector<std::string> eqs = {"=", " = ", "=  ", "\t=\t"};
    std::string out;
    const int parts = 1 + pick(4);
    static const std::vector<std::string> seps = {", ", ",", "; ", " + ", "/"};
    for (int i = 0; i < parts; ++i) {
      if (i > 0) out += one_of(seps);
      out += one_of(keys) + one_of(eqs) + one_of(values);
    }
    return out;
  }

  std::string digits() {
    static const std::vector<std::string> prefixes = {"", "", "PNOTR-", "pnotr-", "TINTR-", "IdcTr-", "PNOTR", "TC "};
    std::string out = one_of(prefixes);
    const int n = 1 + pick(14);
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>('0' + pick(10)));
    return out;
  }

  std::string piece() {
    switch (pick(6)) {
      case 0: return path();
      case 1: return link();
      case 2: return email();
      case 3: return dn();
      case 4: return digits();
      default: return word();
    }
  }

  std::mt19937 rng_;
};

std::vector<std::string> corpus() {
  std::vector<std::string> texts = {
      "PC/SC servisi çalışmıyor (pcscd.socket etkin: false).",
      "İptal (OCSP/CRL) sunucusuna ulaşılamıyor: ocsp.a.com.tr.",
      "https://dravik.com.tr/indir/updates/dravik-masaustu-eimza-uygulamasi/linux/x86_64/1.2.3 → HTTP 204",
      "Örnek SM/Kurum sertifikasının süresi 15.03.2027 tarihinde doluyor.",
      "/Kira Sözleşmesi.pdf",
      "/Rapor (1).pdf",
      "C:\\Users\\ali\\Belgeler\\sozlesme.pdf",
      "/home/ali/belge.pdf",
      "https://ali:s3cret@example.com/docs/rapor.pdf",
      "/archive.tar.gz",
      "CN = Ali Veli, O=Kurum",
      "cn=ali, ou=Birim",
      "pnotr-1234 ve 12345678901 ile 123456789",
      "/home/ali/Sözleşme (son.pdf",
      "C:\\Users\\ali\\x)y.pdf",
      "/home/ali/belge.001",
      "(bkz. /tmp/x) y.pdf",
  };
  Corpus generator(20261217);
  for (int i = 0; i < 4000; ++i) texts.push_back(generator.text());
  return texts;
}

TEST(ReportRedactOracle, AgreesWithPythonRe) {
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " is missing";
  const std::vector<std::string> texts = corpus();

  char dir_template[] = "/tmp/redact-oracle-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::filesystem::path dir(dir_template);
  {
    std::ofstream out(dir / "inputs.hex");
    for (const std::string& t : texts) out << hex(t) << "\n";
  }
  const std::string script = std::string(DRAVIK_SOURCE_DIR) + "/sistem-kontrol/tests/report/redact_oracle.py";
  const std::string command =
      std::string(kPython) + " '" + script + "' < '" + (dir / "inputs.hex").string() + "'";
  const auto output = dravik_test::command_output_lines(command);
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(output);
  ASSERT_EQ(output->status, 0);
  const std::vector<std::string>& expected = output->lines;
  ASSERT_EQ(expected.size(), texts.size());

  int differences = 0;
  std::size_t changed = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string ours = report_redact(texts[i]);
    if (ours != texts[i]) ++changed;
    if (hex(ours) != expected[i] && ++differences <= 10) {
      ADD_FAILURE() << "input: " << texts[i] << "\nours: " << ours << "\npython (hex): " << expected[i];
    }
  }
  EXPECT_EQ(differences, 0);
  // The corpus must exercise the masks, not only pass text through.
  EXPECT_GT(changed, texts.size() / 2);
}

}  // namespace
