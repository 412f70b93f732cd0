/*
 * Answers a web view's page request from a table of brotli-compressed files. serve_page decodes
 * the path and tries up to four candidates through PageTable::lookup, which normalises each with
 * page_key and decompresses the match anew on every call. It then picks a content type and, when
 * the key found is an HTML page, adds the policy extended with that page's script hashes. The
 * table only views its data, so the arrays behind it must outlive it.
 */
#include "services/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>

#include "logging/log.h"
#include "text/escape_log.h"
#include "util/utf8.h"

namespace dravik_zozo_derez::app {
namespace {

constexpr std::string_view kLogTarget = "dravik_zozo_derez::app::assets";
constexpr std::size_t kStep = 4096;

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass: "%2F" becomes 2*16+15 = 47, a slash, while "%2541" gives "%41" and is not
// decoded again. A malformed or cut-off escape such as "%4" stays as written.
std::string percent_decode_lossy(std::string_view in) {
  std::string bytes;
  bytes.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(in[i]);
  }
  return dravik_qes_core::util::utf8_lossy(bytes);
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Recognises a few formats by their first bytes; empty when only text-like.
std::string sniff(std::string_view content) {
  auto starts = [&](std::string_view sig) { return content.starts_with(sig); };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  // Bytes 4 to 7 hold the RIFF size field, so the two tags are compared separately.
  if (content.size() >= 12 && starts("RIFF") && content.substr(8, 4) == "WEBP") return "image/webp";
  if (starts("wOFF")) return "font/woff";
  if (starts("wOF2")) return "font/woff2";
  // The explicit length matters: read as a C string this literal is empty, and any content starts
  // with an empty prefix.
  if (starts(std::string_view("\0asm", 4))) return "application/wasm";
  if (starts("%PDF-")) return "application/pdf";
  // HTML: optional byte-order mark and white space, then a document type or an html tag.
  std::size_t i = 0;
  if (starts("\xEF\xBB\xBF")) i = 3;
  while (i < content.size() && std::isspace(static_cast<unsigned char>(content[i]))) ++i;
  std::string head = lower_ascii(content.substr(i, 16));
  if (head.starts_with("<!doctype html") || head.starts_with("<html")) return "text/html";
  return {};
}

}  // namespace

// Empty components vanish, so "a//b\c" becomes "/a/b/c"; "." and ".." are kept as ordinary names,
// not resolved.
std::string page_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  // Runs one step past the end so that the last component is added without a separator behind it.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (i > start) {
        key.push_back('/');
        key.append(path.substr(start, i - start));
      }
      start = i + 1;
    }
  }
  if (key.empty()) key = "/";
  return key;
}

std::optional<std::string> brotli_decompress(std::string_view stream) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  std::size_t offset = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  std::uint8_t buffer[kStep];
  for (;;) {
    // A 5000-byte stream is fed as 4096 and then 904 bytes.
    std::size_t piece = std::min(kStep, stream.size() - offset);
    const std::uint8_t* next_in = reinterpret_cast<const std::uint8_t*>(stream.data()) + offset;
    std::size_t avail_in = piece;
    // One input piece can expand to many buffers, so its output is drained before more input is
    // given.
    do {
      std::uint8_t* next_out = buffer;
      std::size_t avail_out = kStep;
      result = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.append(reinterpret_cast<const char*>(buffer), kStep - avail_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    offset += piece - avail_in;
    if (result == BROTLI_DECODER_RESULT_ERROR) break;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (offset >= stream.size()) break;  // needs more input but the stream ended
  }
  BrotliDecoderDestroyInstance(st);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::optional<std::string> PageTable::lookup(std::string_view path) const {
  const std::string key = page_key(path);
  for (const auto& e : entries_) {
    // A match that cannot be decoded counts as missing: the search ends here, and serve_page moves
    // on to its next candidate.
    if (e.path == key) return brotli_decompress(e.brotli);
  }
  return std::nullopt;
}

std::vector<std::string> PageTable::script_hashes_for(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& h : inline_hashes_) {
    // The key must already have the page_key form. A page without an entry here gets not even the
    // shared hashes, which leaves its policy without additions.
    if (h.page == key) {
      out.assign(script_hashes_.begin(), script_hashes_.end());
      out.insert(out.end(), h.hashes.begin(), h.hashes.end());
      break;
    }
  }
  return out;
}

// Splits the policy into directives, extends script-src and joins them again with single spaces
// and "; ". With one hash H, "default-src 'self'" becomes "default-src 'self'; script-src 'self'
// H"; with no hashes only the spacing and empty parts are tidied.
std::string csp_header_value(std::string_view csp, const std::vector<std::string>& script_hashes) {
  struct Directive {
    std::string name;
    std::vector<std::string> sources;
  };
  std::vector<Directive> directives;
  std::size_t start = 0;
  while (start <= csp.size()) {
    auto end = csp.find(';', start);
    if (end == std::string_view::npos) end = csp.size();
    std::string_view part = csp.substr(start, end - start);
    Directive d;
    std::size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && part[i] == ' ') ++i;
      std::size_t j = i;
      while (j < part.size() && part[j] != ' ') ++j;
      if (j > i) {
        if (d.name.empty()) {
          d.name = std::string(part.substr(i, j - i));
        } else {
          d.sources.emplace_back(part.substr(i, j - i));
        }
      }
      i = j;
    }
    if (!d.name.empty()) directives.push_back(std::move(d));
    start = end + 1;
  }
  if (!script_hashes.empty()) {
    auto it = std::find_if(directives.begin(), directives.end(),
                           [](const Directive& d) { return d.name == "script-src"; });
    if (it == directives.end()) {
      directives.push_back({"script-src", {}});
      it = std::prev(directives.end());
    }
    // A newly added script-src replaces the default-src fallback for scripts, so 'self' keeps
    // script files of the page's own origin loadable.
    if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end()) {
      it->sources.insert(it->sources.begin(), "'self'");
    }
    it->sources.insert(it->sources.end(), script_hashes.begin(), script_hashes.end());
  }
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

std::string content_type_for(std::string_view requested_path, std::string_view content) {
  // An .svg path is typed by its name alone, whatever its first bytes are.
  if (!ends_with(requested_path, ".svg")) {
    std::string sniffed = sniff(content);
    if (!sniffed.empty()) return sniffed;
  }
  auto slash = requested_path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? requested_path : requested_path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string_view ext = name.substr(dot);
  if (ext == ".html") return "text/html";
  if (ext == ".js" || ext == ".mjs") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".json") return "application/json";
  if (ext == ".ico") return "image/vnd.microsoft.icon";
  if (ext == ".txt") return "text/plain";
  if (ext == ".bin") return "application/octet-stream";
  return "text/html";
}

// "/docs/" becomes "docs" and tries "docs", "docs.html", "docs/index.html" and then "index.html";
// "/" goes straight to "index.html".
PageResponse serve_page(const PageTable& pages, std::string_view csp, std::string_view request_path) {
  std::string_view raw = request_path;
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode_lossy(raw);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";

  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  std::optional<std::string> body;
  std::string key;
  for (std::size_t i = 0; i < std::size(candidates); ++i) {
    body = pages.lookup(candidates[i]);
    if (body) {
      key = page_key(candidates[i]);
      break;
    }
    // The path comes from the page side: escaped before it reaches the log.
    const std::string shown = dravik_qes_core::text::escape_log_text(candidates[i], 200);
    // True at index 2 of the four candidates, when only the main page is left to try.
    if (i + 2 == std::size(candidates)) {
      dravik_qes_core::logging::debug(kLogTarget, "asset {} not found; falling back to the main page", shown);
    } else {
      dravik_qes_core::logging::debug(kLogTarget, "asset {} not found", shown);
    }
  }
  PageResponse r;
  // Reached only when even index.html is missing or undecodable, since it is the last candidate.
  if (!body) {
    r.status = 404;
    r.content_type = "text/plain";
    return r;
  }
  // Takes the requested name, not the key found: "docs" answered from "/docs.html" has no
  // extension, so its HTML type rests on the leading bytes.
  r.content_type = content_type_for(path, *body);
  // The key of the file found decides, so a missing image answered with the main page still
  // carries that page's policy.
  if (key.ends_with(".html")) {
    r.headers.emplace_back("Content-Security-Policy", csp_header_value(csp, pages.script_hashes_for(key)));
  }
  r.body = std::move(*body);
  return r;
}

}  // namespace dravik_zozo_derez::app
