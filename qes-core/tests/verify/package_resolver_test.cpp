// The package reference resolver: a URI resolves only when it is literally the name of an entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "verify/package_resolver.h"

namespace {

namespace v = dravik_qes_core::verify;

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(PackageResolver, ResolvesOnlyLiteralEntryNames) {
  const std::vector<v::PackageEntry> entries = {
      {"belge.xml", bytes("birinci")},
      {"META-INF/imza.xml", bytes("imza")},
      {"a b", bytes("bosluklu")},
      {"./yerel.txt", bytes("noktali")},
      {"belge.xml", bytes("ikinci")},
      {"..", bytes("iki nokta")},
      {"C:x", bytes("surucu")},
      {"/a", bytes("kok")},
      {"a\\b", bytes("ters")},
      {"x://y", bytes("sema")},
      {"a%20b", bytes("kodlu")},
      {"#frag", bytes("parca")},
  };
  const v::PackageContext context{entries};
  struct Row {
    std::string uri;
    std::optional<std::string> content;
  };
  for (const Row& r : std::vector<Row>{
           {"belge.xml", "birinci"},
           {"META-INF/imza.xml", "imza"},
           {"a b", "bosluklu"},
           {"./yerel.txt", "noktali"},
           {"#frag", "parca"},
           {"BELGE.XML", std::nullopt},
           {"meta-inf/imza.xml", std::nullopt},
           {"a%20b", std::nullopt},
           {"../a", std::nullopt},
           {"..", std::nullopt},
           {"C:x", std::nullopt},
           {"/a", std::nullopt},
           {"a\\b", std::nullopt},
           {"x://y", std::nullopt},
           {"", std::nullopt},
           {"yerel.txt", std::nullopt},
           {"#belge.xml", std::nullopt},
       }) {
    SCOPED_TRACE(r.uri);
    auto got = v::resolve_package_reference(context, r.uri);
    ASSERT_EQ(got.has_value(), r.content.has_value());
    if (got) {
      EXPECT_EQ(std::string(got->begin(), got->end()), *r.content);
      // A view of the caller's entry, not a copy.
      bool borrowed = false;
      for (const auto& e : entries) borrowed = borrowed || got->data() == e.content.data();
      EXPECT_TRUE(borrowed);
    }
  }
  EXPECT_FALSE(v::resolve_package_reference(v::PackageContext{}, "belge.xml"));
}

}  // namespace
