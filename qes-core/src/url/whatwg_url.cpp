// The basic URL parser's state machine, host parsing (domain, IPv4, IPv6,
// opaque) and serialisation.
#include "url/whatwg_url.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdio>
#include <memory>

#include "util/utf8.h"

namespace dravik_qes_core::url {

namespace {

// Sits outside the byte range 0..255, so the character tests below take an int and answer false
// for it. Bytes must be cast to unsigned char first, or a 0xFF byte held in a signed char would
// look like the end of input.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Needs a character that is_hex accepts; anything else falls through to the last line and gives a
// meaningless number.
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Compares exactly, so the scheme must already be in lower case, as the Scheme state stores it.
// "file" counts as special here although parse_url refuses such URLs.
bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Percent-encode sets, byte-wise: every byte of a non-ASCII character is above 0x7E.
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
// None of these sets holds '%', so an escape already present in the input passes through unchanged
// and is not encoded twice.
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) { return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}'; }
// '[' to '^' covers '[', '\', ']' and '^'. With '/', ':' and '@' also encoded, a user name or
// password cannot be mistaken for a delimiter when href() output is parsed again.
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

// Takes an unsigned char so that a byte such as 0xE9 prints as "%E9"; a negative char would be
// widened to more hex digits than the buffer holds. Four bytes are just enough for "%XX" and the
// terminator.
template <typename Set>
void percent_encode_append(std::string& out, unsigned char c, Set in_set) {
  if (in_set(c)) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02X", c);
    out += buf;
  } else {
    out.push_back(static_cast<char>(c));
  }
}

template <typename Set>
std::string percent_encode(std::string_view s, Set in_set) {
  std::string out;
  for (unsigned char c : s) percent_encode_append(out, c, in_set);
  return out;
}

// An incomplete or non-hex escape is copied as it stands: "%4" and "%zz" stay, "%41" becomes "A".
// The result may hold any byte, including NUL and invalid UTF-8, so parse_host repairs and checks
// it afterwards.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Characters no host may contain, since most of them delimit other parts of a URL. Opaque hosts
// are tested against this set alone, so '%' is allowed in them.
bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
// Stricter than the host set: a '%' left after decoding is refused too, so a domain is never
// stored with an escape in it.
bool is_forbidden_domain(unsigned char c) { return is_forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F; }

// ---- IPv4 ------------------------------------------------------------------

// The value of one dotted part; none for a part that is not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // A prefix picks the radix: "0x1F" is 31, "017" is 15, and a lone "0" stays decimal. "08" takes
  // the octal branch and is then no number, because 8 is not an octal digit.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // Only a bare "0x" or "0X" gets here with nothing left, and it counts as zero. A part that was
  // empty from the start has already been turned down above.
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char ch : s) {
    int d;
    if (radix == 16 && is_hex(ch)) {
      d = hex_value(ch);
    } else if (radix == 10 && is_digit(ch)) {
      d = ch - '0';
    } else if (radix == 8 && ch >= '0' && ch <= '7') {
      d = ch - '0';
    } else {
      return std::nullopt;
    }
    // Saturate: anything above 2^32 is too large wherever it stands.
    v = v > (1ULL << 40) ? v : v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
  }
  return v;
}

// Returns at least one part, so callers may use back() without a check: "" gives one empty part
// and "a." gives "a" and "". The parts are views into s and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      break;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

// Decides whether a host must be read as IPv4. One trailing dot is ignored, so "1.2.3.4." counts.
bool ends_in_a_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // All-digit text counts even when ipv4_number would reject it. "a.08" is therefore sent to
  // parse_ipv4 and fails there, rather than being kept as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

// Accepts one to four parts, with the last one filling all the bytes that remain. "127.1" gives 1
// + (127 << 24), which is 127.0.0.1. An empty part in the middle, as in "1..2", is an error.
std::expected<std::uint32_t, UrlError> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(UrlError{"invalid IPv4 address"});
  std::vector<std::uint64_t> numbers;
  for (std::string_view p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::unexpected(UrlError{"invalid IPv4 address"});
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(UrlError{"invalid IPv4 address"});
  }
  // The last part may use 5 - n bytes for n parts: with two parts the limit is 2^24, with four it
  // is 256. There are one to four numbers here, so the shift stays between 8 and 32 bits.
  std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected(UrlError{"invalid IPv4 address"});
  std::uint64_t v = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(v);
}

std::string serialize_ipv4(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
  return buf;
}

// ---- IPv6 ------------------------------------------------------------------

std::expected<std::array<std::uint16_t, 8>, UrlError> parse_ipv6(std::string_view in) {
  const UrlError bad{"invalid IPv6 address"};
  std::array<std::uint16_t, 8> address{};
  // piece is the index of the next 16-bit piece to fill; compress is the index just after the
  // "::", or -1 while none has been seen. Both count the "::" itself as one piece.
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto c = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; };
  if (c(p) == ':') {
    if (c(p + 1) != ':') return std::unexpected(bad);
    p += 2;
    ++piece;
    compress = piece;
  }
  while (c(p) != kEof) {
    // Keeps every write to address in range: a ninth piece is refused before it is stored.
    if (piece == 8) return std::unexpected(bad);
    // A colon at the start of a round is the second one of a "::", because the first was consumed
    // after the previous piece. A second "::" would make the address ambiguous, so it fails.
    if (c(p) == ':') {
      if (compress != -1) return std::unexpected(bad);
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && c(p) != kEof && is_hex(c(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(c(p)));
      ++p;
      ++length;
    }
    if (c(p) == '.') {
      if (length == 0) return std::unexpected(bad);
      // The digits just read as hex belong to a dotted IPv4 tail, so the pointer goes back to read
      // them again as decimal.
      p -= static_cast<std::size_t>(length);
      // The tail fills two pieces, so it can start at index 6 at the latest.
      if (piece > 6) return std::unexpected(bad);
      int numbers_seen = 0;
      while (c(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::unexpected(bad);
          }
        }
        if (!is_digit(c(p))) return std::unexpected(bad);
        while (is_digit(c(p))) {
          int number = c(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::unexpected(bad);
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::unexpected(bad);
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::unexpected(bad);
      break;
    }
    if (c(p) == ':') {
      ++p;
      // A single colon must be followed by another piece or a colon, so "1:" fails while "1::"
      // goes on.
      if (c(p) == kEof) return std::unexpected(bad);
    } else if (c(p) != kEof) {
      return std::unexpected(bad);
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Moves the pieces read after "::" to the end, leaving zeros in the gap. For "::1", the 1 stands
  // at index 1 with piece 2 and compress 1, so one swap puts it at index 7. Without "::", exactly
  // eight pieces are required.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::unexpected(bad);
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is compressed.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    // best_len starts at 1, so a single zero piece is not compressed, and the strict comparison
    // keeps the first of two equally long runs.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // Each piece before the run has already written its own colon, so one more is enough; at
      // index 0 there is none yet. 1:0:0:0:0:0:0:2 becomes "1::2".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", a[i]);
    out += buf;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- hosts -----------------------------------------------------------------

// Domain to ASCII with beStrict false: a plain ASCII domain is only lower-cased;
// one with a non-ASCII character or an "xn--" label goes through UTS #46 ToASCII
// (non-transitional, no hyphen or DNS-length checks, as the URL Standard sets it).
std::expected<std::string, UrlError> domain_to_ascii(const std::string& domain) {
  bool needs_idna = false;
  std::string lowered;
  lowered.reserve(domain.size());
  for (char ch : domain) {
    if (static_cast<unsigned char>(ch) >= 0x80) needs_idna = true;
    lowered.push_back(lower(ch));
  }
  for (std::string_view label : split_dots(lowered)) {
    // Such a label is plain ASCII but still has to be validated by ICU. The test runs on the
    // lowered copy so that "XN--" is caught as well.
    if (label.starts_with("xn--")) needs_idna = true;
  }
  if (!needs_idna) return lowered;
  const UrlError refused{"invalid international domain name"};
  UErrorCode status = U_ZERO_ERROR;
  const std::uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII;
  std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(uidna_openUTS46(options, &status), &uidna_close);
  if (U_FAILURE(status) || !idna) return std::unexpected(refused);
  // ICU takes lengths as int32_t, so a longer domain must be refused before the casts below.
  if (domain.size() > 0x7fffffff) return std::unexpected(refused);
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    const int32_t n = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                             out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      // On overflow ICU returns the length it needs, so the second attempt has room; a second
      // overflow is treated as a refusal.
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::unexpected(refused);
    // CheckHyphens and VerifyDnsLength are off in the URL Standard.
    constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                       UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    // ICU reports invalid names in info.errors while status still shows success, so both must be
    // checked.
    if ((info.errors & ~kIgnored) != 0) return std::unexpected(refused);
    out.resize(static_cast<std::size_t>(n));
    // Mapping can remove every character, for example when the domain is a lone soft hyphen.
    if (out.empty()) return std::unexpected(refused);
    return out;
  }
  return std::unexpected(refused);
}

struct Host {
  std::string text;
  HostKind kind;
};

// Turns the raw host text into its serialised form and kind. The opaque flag is set for
// non-special schemes: their hosts are neither decoded, lower-cased nor read as IPv4, so "127.1"
// stays as written there.
std::expected<Host, UrlError> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::unexpected(UrlError{"invalid IPv6 address"});
    auto a = parse_ipv6(input.substr(1, input.size() - 2));
    if (!a) return std::unexpected(a.error());
    return Host{serialize_ipv6(*a), HostKind::Ipv6};
  }
  if (opaque) {
    for (unsigned char c : input) {
      if (is_forbidden_host(c)) return std::unexpected(UrlError{"invalid domain character"});
    }
    return Host{percent_encode(input, in_c0_control_set), input.empty() ? HostKind::Empty : HostKind::Opaque};
  }
  std::string domain = util::utf8_lossy(percent_decode(input));
  auto converted = domain_to_ascii(domain);
  if (!converted) return std::unexpected(converted.error());
  std::string ascii = std::move(*converted);
  if (ascii.empty()) return std::unexpected(UrlError{"empty host"});
  for (unsigned char c : ascii) {
    if (is_forbidden_domain(c)) return std::unexpected(UrlError{"invalid domain character"});
  }
  if (ends_in_a_number(ascii)) {
    auto v = parse_ipv4(ascii);
    if (!v) return std::unexpected(v.error());
    return Host{serialize_ipv4(*v), HostKind::Ipv4};
  }
  return Host{ascii, HostKind::Domain};
}

bool is_single_dot(std::string_view s) {
  return s == "." || s == "%2e" || s == "%2E";
}
bool is_double_dot(std::string_view s) {
  // Spellings run from ".." to "%2e%2e", two to six bytes; the length test spares longer segments
  // the lower-cased copy.
  if (s.size() < 2 || s.size() > 6) return false;
  std::string l;
  for (char c : s) l.push_back(lower(c));
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::special() const { return is_special_scheme(scheme); }

// Each segment gets a leading slash, so an empty last segment gives a trailing one: "a" and ""
// print as "/a/". No segments at all print as an empty string.
std::string Url::pathname() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const std::string& seg : path) {
    out += '/';
    out += seg;
  }
  return out;
}

// A present but empty query shows as "" here, while href() still writes its "?". The fragment
// behaves the same way.
std::string Url::search() const { return query && !query->empty() ? "?" + *query : std::string(); }
std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string(); }

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// Runs the state machine one byte at a time, then once more with kEof so that the last state can
// store its buffer. A state hands a byte on by stepping p back before switching, because the loop
// then advances p to the same byte again.
std::expected<Url, UrlError> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and blanks go, and so does every tab and line break.
  std::string text = util::utf8_lossy(raw);
  std::size_t a = 0, b = text.size();
  while (a < b && static_cast<unsigned char>(text[a]) <= 0x20) ++a;
  while (b > a && static_cast<unsigned char>(text[b - 1]) <= 0x20) --b;
  std::string in;
  for (std::size_t i = a; i < b; ++i) {
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') in.push_back(text[i]);
  }

  Url url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // Signed, like p, because p can become -1 and is compared with it.
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(in.size());

  // The pointer may step back before a character (to -1) and is then advanced.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = p < n ? static_cast<unsigned char>(in[static_cast<std::size_t>(p)]) : kEof;
    auto remaining_starts_with = [&](char ch) { return p + 1 < n && in[static_cast<std::size_t>(p + 1)] == ch; };
    switch (state) {
      case State::SchemeStart:
        if (c != kEof && is_alpha(c)) {
          buffer.push_back(lower(static_cast<char>(c)));
          state = State::Scheme;
        } else {
          return std::unexpected(UrlError{"relative URL without a base"});
        }
        break;

      case State::Scheme:
        if (c != kEof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer.push_back(lower(static_cast<char>(c)));
        } else if (c == ':') {
          url.scheme = buffer;
          buffer.clear();
          if (url.scheme == "file") return std::unexpected(UrlError{"file URLs are not supported"});
          if (url.special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque_path = std::string();
            state = State::OpaquePath;
          }
        } else {
          return std::unexpected(UrlError{"relative URL without a base"});
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && remaining_starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // An earlier '@' was part of the user information after all, so it is put back in
          // encoded form: "a@b@c" gives the user name "a%40b" and the host "c".
          if (at_sign_seen) buffer = "%40" + buffer;
          at_sign_seen = true;
          for (unsigned char ch : buffer) {
            // Only the first ':' separates name from password; later ones are encoded into the
            // password, so "u:p:q@h" has the password "p%3Aq".
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode_append(password_token_seen ? url.password : url.username, ch, in_userinfo_set);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::unexpected(UrlError{"empty host"});
          // What was collected since the last '@' is the host and port, not user information. The
          // pointer goes back by its length plus one, and the loop's step then lands on its first
          // byte for the Host state.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Host:
        // Colons between brackets belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::unexpected(UrlError{"empty host"});
          auto host = parse_host(buffer, !url.special());
          if (!host) return std::unexpected(host.error());
          url.host = host->text;
          url.host_kind = host->kind;
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          --p;
          if (url.special() && buffer.empty()) return std::unexpected(UrlError{"empty host"});
          auto host = parse_host(buffer, !url.special());
          if (!host) return std::unexpected(host.error());
          url.host = host->text;
          url.host_kind = host->kind;
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Port:
        if (c != kEof && is_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Checked after each digit, so the sum cannot overflow however long the text is.
              // Leading zeros do no harm: "0080" is 80.
              if (port > 65535) return std::unexpected(UrlError{"invalid port number"});
            }
            auto def = default_port(url.scheme);
            if (def && *def == port) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return std::unexpected(UrlError{"invalid port number"});
        }
        break;

      case State::PathStart:
        if (url.special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (url.special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (url.special() && c == '\\');
          // Compares the buffer with its escapes intact, so "%2e%2e" goes up one level too. Going
          // above the root does nothing.
          if (is_double_dot(buffer)) {
            if (!url.path.empty()) url.path.pop_back();
            // When ".." or "." ends the path, an empty segment keeps the trailing slash: "/a/b/.."
            // becomes "/a/". With a slash after it, the next segment does that job.
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          }
          if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          percent_encode_append(buffer, static_cast<unsigned char>(c), in_path_set);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          percent_encode_append(*url.opaque_path, static_cast<unsigned char>(c), in_c0_control_set);
        }
        break;

      case State::Query:
        // The query is held back in the buffer and encoded in one go; the string it is added to
        // was created by the state that switched here, which each such switch must do before the
        // dereference. The Fragment state relies on the same rule.
        if (c == '#' || c == kEof) {
          if (url.special()) {
            *url.query += percent_encode(buffer, in_special_query_set);
          } else {
            *url.query += percent_encode(buffer, in_query_set);
          }
          buffer.clear();
          if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Fragment:
        if (c != kEof) percent_encode_append(*url.fragment, static_cast<unsigned char>(c), in_fragment_set);
        break;
    }
    // Tested after the switch, not in the loop header, so the kEof round takes place. A state that
    // stepped back at the end has p below n here, which gives the following state its own kEof
    // round.
    if (p >= n) break;
  }
  return url;
}

}  // namespace dravik_qes_core::url
