// The embedded pages: lookup, decompression, the answers with their types and
// policy header, and the script digests in the header.
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <regex>

#include "services/assets.h"
#include "services/context.h"

using namespace dravik_zozo_derez::app;

namespace {

// `size` goes in as the buffer's capacity and comes back as the compressed length, so the resize
// cuts off the unused tail.
std::string compress(std::string_view data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 64;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Builds a CSP source expression from the digest. The 32 digest bytes become 44 base64 characters
// plus a terminating zero, which fit the 64-byte buffer; the returned count leaves the zero out.
std::string sha256_source(std::string_view data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, d, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

// Collects the digests of the script-src directive alone, in header order, by cutting the text at
// the next semicolon. The header must contain script-src: without it `pos` is npos and substr
// throws.
std::vector<std::string> script_src_hashes(const std::string& header) {
  std::vector<std::string> out;
  std::regex re("'sha256-[A-Za-z0-9+/=]+'");
  auto pos = header.find("script-src");
  auto end = header.find(';', pos);
  std::string directive = header.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
  for (std::sregex_iterator it(directive.begin(), directive.end(), re), e; it != e; ++it) out.push_back(it->str());
  return out;
}

// The name is compared exactly, case included. A missing header gives an empty string, which the
// tests below use to tell that no policy was sent.
std::string header_of(const PageResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return {};
}

const std::string kCsp(kContentSecurityPolicy);

}  // namespace

// Different spellings of a path must reach the same table key: a missing leading slash is added,
// backslashes become slashes and a doubled slash becomes one.
TEST(Assets, PageKeys) {
  EXPECT_EQ(page_key("index.html"), "/index.html");
  EXPECT_EQ(page_key("/index.html"), "/index.html");
  EXPECT_EQ(page_key("\\assets\\x.js"), "/assets/x.js");
  EXPECT_EQ(page_key("assets//x.js"), "/assets/x.js");
}

TEST(Assets, BrotliInFourKilobyteSteps) {
  std::string big;
  // Each round adds at least one digit and a comma, so the text is at least 100000 bytes long and
  // its decompression cannot end within a single 4 KB step.
  for (int i = 0; i < 50000; ++i) big += std::to_string(i * 7919 % 10007) + ",";
  auto packed = compress(big);
  EXPECT_EQ(brotli_decompress(packed), big);
  EXPECT_FALSE(brotli_decompress(packed.substr(0, packed.size() / 2)));  // truncated
  std::string broken = packed;
  broken[broken.size() / 2] ^= 0x5a;
  auto out = brotli_decompress(broken);
  // Brotli data carries no checksum, so a flipped byte may still decode. The test therefore
  // accepts either a failure or a text that differs from the original.
  EXPECT_TRUE(!out || *out != big);
  EXPECT_FALSE(brotli_decompress("not brotli at all"));
}

TEST(Assets, EmbeddedPagesAreServedWithTheirTypes) {
  const PageTable& pages = embedded_pages();
  for (const char* page : {"/index.html", "/splash.html", "/system-check.html"}) {
    PageResponse r = serve_page(pages, kCsp, page);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "text/html") << page;
    EXPECT_FALSE(header_of(r, "Content-Security-Policy").empty()) << page;
  }
  PageResponse root = serve_page(pages, kCsp, "/");
  EXPECT_EQ(root.body, *pages.lookup("index.html"));
  PageResponse bare = serve_page(pages, kCsp, "/index");
  EXPECT_EQ(bare.body, *pages.lookup("index.html"));
  EXPECT_FALSE(header_of(bare, "Content-Security-Policy").empty());
  // A path with no entry is answered with the index page, including its type and policy header,
  // even though the path ends in .png.
  PageResponse missing = serve_page(pages, kCsp, "/assets/missing-icon.png");
  EXPECT_EQ(missing.content_type, "text/html");
  EXPECT_EQ(missing.body, *pages.lookup("index.html"));
  EXPECT_FALSE(header_of(missing, "Content-Security-Policy").empty());
  // Asset names carry the page build's content fingerprints: find them by their stem.
  auto asset = [&](std::string_view stem, std::string_view ext) {
    for (const auto& e : pages.entries()) {
      if (e.path.starts_with(stem) && e.path.ends_with(ext)) return std::string(e.path);
    }
    ADD_FAILURE() << "no embedded asset " << stem << "*" << ext;
    // The failure is already recorded, so a placeholder path lets the remaining checks run instead
    // of ending the test here.
    return std::string("/missing");
  };
  const std::string bridge = asset("/assets/clipboard-", ".js");
  PageResponse script = serve_page(pages, kCsp, bridge);
  EXPECT_EQ(script.content_type, "text/javascript");
  // The policy header belongs to the HTML pages; scripts are sent without it.
  EXPECT_TRUE(header_of(script, "Content-Security-Policy").empty());
  PageResponse worker = serve_page(pages, kCsp, asset("/assets/pdf.worker.min-", ".mjs"));
  EXPECT_EQ(worker.content_type, "text/javascript");
  EXPECT_TRUE(header_of(worker, "Content-Security-Policy").empty());
  PageResponse svg = serve_page(pages, kCsp, asset("/assets/dravik-wordmark-", ".svg"));
  EXPECT_EQ(svg.content_type, "image/svg+xml");
  PageResponse css = serve_page(pages, kCsp, asset("/assets/shell-", ".css"));
  EXPECT_EQ(css.content_type, "text/css");
  // Percent-encoded paths are decoded before the lookup.
  std::string encoded = bridge.substr(0, bridge.size() - 3) + "%2Ejs";
  EXPECT_EQ(serve_page(pages, kCsp, encoded).content_type, "text/javascript");
}

TEST(Assets, PolicyHeaderListsEveryScriptDigest) {
  const PageTable& pages = embedded_pages();
  std::vector<std::string> expected;
  for (const auto& e : pages.entries()) {
    // The digests are computed afresh from the decompressed scripts, in table order. The exact
    // comparison below thus catches a missing digest, an extra one and a changed order.
    if (e.path.ends_with(".js") || e.path.ends_with(".mjs")) expected.push_back(sha256_source(*pages.lookup(e.path)));
  }
  ASSERT_FALSE(expected.empty());
  for (const char* page : {"/index.html", "/splash.html", "/system-check.html"}) {
    std::string header = header_of(serve_page(pages, kCsp, page), "Content-Security-Policy");
    EXPECT_EQ(script_src_hashes(header), expected) << page;
    // The digests are appended behind the configured script sources, so those sources must still
    // stand in front of the first digest.
    EXPECT_NE(header.find("script-src 'self' 'wasm-unsafe-eval' 'sha256-"), std::string::npos);
    // Every other directive is as configured.
    EXPECT_NE(header.find("default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "), std::string::npos);
    EXPECT_NE(header.find("; worker-src 'self' blob:; connect-src 'self'"), std::string::npos);
  }
}

// Page tables are handed their digests and do not compute them while serving. Both tables here
// hold the same entries and differ only in the digest list, and each header repeats its own list,
// followed by the inline digest of the index page.
TEST(Assets, DigestFollowsTheContent) {
  const std::string html = "<!doctype html><html><head><script>inline()</script></head></html>";
  std::string a = compress(html), s1 = compress("one();"), s2 = compress("two();");
  const std::string h1 = sha256_source("one();"), h2 = sha256_source("two();"), hi = sha256_source("inline()");
  // These vectors hold views into h1, h2 and hi, so the strings must outlive the tables built from
  // them.
  std::vector<std::string_view> inline_hashes = {hi};
  std::vector<InlineHashes> inl = {{"/index.html", inline_hashes}};
  std::vector<std::string_view> hashes1 = {h1}, hashes2 = {h2};
  std::vector<PageEntry> entries1 = {{"/index.html", a}, {"/a.js", s1}};
  PageTable t1(entries1, hashes1, inl);
  PageTable t2(entries1, hashes2, inl);
  auto r1 = header_of(serve_page(t1, kCsp, "/"), "Content-Security-Policy");
  auto r2 = header_of(serve_page(t2, kCsp, "/"), "Content-Security-Policy");
  EXPECT_EQ(script_src_hashes(r1), (std::vector<std::string>{h1, hi}));
  EXPECT_EQ(script_src_hashes(r2), (std::vector<std::string>{h2, hi}));
}

TEST(Assets, ContentTypeByBytesThenExtension) {
  EXPECT_EQ(content_type_for("/x.txt", "  <!DOCTYPE html><p>"), "text/html");
  // The content test has limits: a doctype overrides .txt, even after leading spaces, but an .svg
  // path keeps its type whatever the bytes say.
  EXPECT_EQ(content_type_for("/x.svg", "<!doctype html>"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/x.png", "\x89PNG\r\n\x1a\n...."), "image/png");
  EXPECT_EQ(content_type_for("/x.json", "{}"), "application/json");
  EXPECT_EQ(content_type_for("/x.ico", "...."), "image/vnd.microsoft.icon");
  EXPECT_EQ(content_type_for("/x.bin", "...."), "application/octet-stream");
  // An unknown extension falls back to text/html, while a path with no extension at all falls back
  // to application/octet-stream.
  EXPECT_EQ(content_type_for("/x.weird", "...."), "text/html");
  EXPECT_EQ(content_type_for("/noext", "...."), "application/octet-stream");
  EXPECT_EQ(content_type_for("/a.mjs", "export {}"), "text/javascript");
}

TEST(Assets, PolicyWithoutHashesIsUnchanged) {
  // With no digests to add, the configured policy must come back character for character.
  EXPECT_EQ(csp_header_value(kCsp, {}), kCsp);
}
