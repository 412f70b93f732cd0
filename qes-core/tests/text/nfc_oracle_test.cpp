// Our NFC must agree with Python's unicodedata on Turkish text.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "text/role_text.h"
#include "util/hex.h"
#include "util/utf8.h"

namespace dravik_qes_core::text {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

std::vector<std::string> oracle_inputs() {
  std::vector<std::string> inputs = {
      "I\u0307stanbul",                       // İ decomposed
      "u\u0308",                              // ü
      "U\u0308mraniye",                       // Ü
      "s\u0327ehir",                          // ş
      "S\u0327ahin",                          // Ş
      "g\u0306u\u0308zel",                    // ğ, ü
      "G\u0306",                              // Ğ
      "C\u0327ankaya",                        // Ç
      "c\u0327ocuk",                          // ç
      "O\u0308zgu\u0308r",                    // Ö, ü
      "A\u0302l\u0131m",                      // Â with dotless ı
      "ka\u0302tip",                          // â
      "I\u0302",                              // Î
      "u\u0302",                              // û
      "Genel Mu\u0308du\u0308r Yard\u0131mc\u0131s\u0131",
      "Bas\u0327kan/U\u0308ye",
      "Ç\u0327",                              // composed letter plus a further cedilla
      "s\u0307\u0323",                        // marks out of canonical order: ṩ
      "s\u0323\u0307",
      "i\u0307",                              // i with a dot above stays two characters
      "\u0130\u0307",
      "\u0131\u0307",
      "Türkçe metin, zaten NFC",              // already composed
      "A\u030A\u0301ngstro\u0308m",
      "e\u0301 \u212B \u2126 \uFB01",         // singletons compose, compatibility forms do not
      "\u1100\u1161\u11A8",                   // Hangul jamo compose
      "",
  };
  // Every ASCII letter with the marks that Turkish and its neighbours use.
  const char32_t marks[] = {0x0300, 0x0301, 0x0302, 0x0306, 0x0307, 0x0308, 0x030C, 0x0327, 0x0328};
  for (char32_t base = U'A'; base <= U'z'; ++base) {
    if (base > U'Z' && base < U'a') continue;
    for (const char32_t m : marks) {
      inputs.push_back(util::utf8_encode(std::u32string{base, m}));
      inputs.push_back(util::utf8_encode(std::u32string{base, m, 0x0327}));
    }
  }
  return inputs;
}

TEST(NfcOracle, AgreesWithPythonUnicodedata) {
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " is missing";

  const std::vector<std::string> inputs = oracle_inputs();
  char dir_template[] = "/tmp/nfc-oracle-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::filesystem::path dir(dir_template);
  const std::filesystem::path input_file = dir / "inputs.hex";
  {
    std::ofstream out(input_file);
    for (const std::string& s : inputs) out << util::hex_lower(s) << "\n";
  }

  const std::string command = std::string(kPython) +
                              " -c 'import sys, unicodedata\n"
                              "for line in sys.stdin:\n"
                              "    t = bytes.fromhex(line.strip()).decode(\"utf-8\")\n"
                              "    print(unicodedata.normalize(\"NFC\", t).encode(\"utf-8\").hex())\n'"
                              " < '" +
                              input_file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> expected;
  char buffer[4096];
  std::string line;
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      expected.push_back(line);
      line.clear();
    }
  }
  const int status = pclose(pipe);
  std::filesystem::remove_all(dir);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(expected.size(), inputs.size());

  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(util::hex_lower(nfc(inputs[i])), expected[i]) << "input " << util::hex_lower(inputs[i]);
  }
}

}  // namespace
}  // namespace dravik_qes_core::text
