// The package reference resolver: a URI resolves only when it is literally the name of an entry.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "verify/package_resolver.h"

namespace {

namespace v = dravik_qes_core::verify;

// Checks that the resolver returns the content of the entry whose name equals the URI, and refuses
// some URIs even though an entry of that name exists. This helper gives a byte view without
// copying, so the string must outlive the span. The test keeps the strings in one table, builds
// the entries as views of it and then looks up each URI.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(PackageResolver, ResolvesOnlyLiteralEntryNames) {
  // The caller holds the entries; the resolver sees views of them.
  const std::vector<std::pair<std::string, std::string>> held = {
      {"belge.xml", "birinci"}, {"META-INF/imza.xml", "imza"}, {"a b", "bosluklu"}, {"./yerel.txt", "noktali"},
      {"belge.xml", "ikinci"},  {"..", "iki nokta"},           {"C:x", "surucu"},   {"/a", "kok"},
      {"a\\b", "ters"},         {"x://y", "sema"},             {"a%20b", "kodlu"},  {"#frag", "parca"},
  };
  std::vector<v::PackageEntry> entries;
  // Binding by reference matters: the views must point into held, not into a copy that dies with
  // the iteration.
  for (const auto& [name, content] : held) entries.push_back({name, bytes(content)});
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
      // Equal data pointers, not equal bytes, prove the borrowing.
      for (const auto& e : entries) borrowed = borrowed || got->data() == e.content.data();
      EXPECT_TRUE(borrowed);
    }
  }
  EXPECT_FALSE(v::resolve_package_reference(v::PackageContext{}, "belge.xml"));
}

}  // namespace
