// The embedded pages: the compressed page table, lookup with decompression,
// script hashes and the answer to a web view's request with its policy header.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravik_zozo_derez::app {

struct PageEntry {
  std::string_view path;                    // "/index.html"
  std::string_view brotli;                  // the whole compressed stream
};

struct InlineHashes {
  std::string_view page;                    // "/index.html"
  std::span<const std::string_view> hashes; // digests of the page's inline scripts
};

class PageTable {
 public:
  PageTable(std::span<const PageEntry> entries, std::span<const std::string_view> script_hashes,
            std::span<const InlineHashes> inline_hashes)
      : entries_(entries), script_hashes_(script_hashes), inline_hashes_(inline_hashes) {}

  // Decompressed bytes of the file at a path ("index.html", "/index.html" and
  // "\\index.html" are one key); none when missing or not decodable.
  std::optional<std::string> lookup(std::string_view path) const;
  // The script hash list followed by the inline-script hashes of the page.
  std::vector<std::string> script_hashes_for(std::string_view key) const;

  std::span<const PageEntry> entries() const { return entries_; }
  std::span<const std::string_view> script_hashes() const { return script_hashes_; }

 private:
  std::span<const PageEntry> entries_;
  std::span<const std::string_view> script_hashes_;
  std::span<const InlineHashes> inline_hashes_;
};

// The table built into this program from frontend/dist.
const PageTable& embedded_pages();

// Table key of a path: components separated by "/" or "\" joined with "/", with a leading "/".
std::string page_key(std::string_view path);

// Brotli stream to bytes in 4096-byte steps; none on a decoder error or a truncated stream.
std::optional<std::string> brotli_decompress(std::string_view stream);

struct PageResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Answers a request for a path under the shell's origin (the path part of the
// address, percent-encoded as received): lookup with the fallbacks to
// ".html", "/index.html" and the main page; the policy header on HTML.
PageResponse serve_page(const PageTable& pages, std::string_view csp, std::string_view request_path);

// The policy with the page's script hashes appended to script-src.
std::string csp_header_value(std::string_view csp, const std::vector<std::string>& script_hashes);

// Content type by leading bytes, then by extension of the requested path.
std::string content_type_for(std::string_view requested_path, std::string_view content);

}  // namespace dravik_zozo_derez::app
