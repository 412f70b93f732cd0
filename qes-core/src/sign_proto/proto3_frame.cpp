// Protocol 3 of the signing child: the frame layout, the per-type length rules, the handshake line, and the frame codec both programs share.
#include "sign_proto/proto3_frame.h"

namespace dravik_qes_core::sign_proto {

namespace {

// The '>' that closes the handshake line is not in this set, so it ends the scan in
// proto3_handshake_version.
bool version_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

}  // namespace

std::string proto3_handshake_line() {
  return std::string(kProto3HandshakePrefix) + " v=" + std::string(kProto3Version) + ">>\n";
}

bool proto3_handshake_accepted(std::string_view line) {
  if (line.size() < kProto3HandshakePrefix.size() + 1) return false;
  if (line.substr(0, kProto3HandshakePrefix.size()) != kProto3HandshakePrefix) return false;
  // Index 21, just past the 21-byte prefix. Testing it refuses a longer number such as "PROTO_31",
  // while the version text itself plays no part in acceptance.
  const char next = line[kProto3HandshakePrefix.size()];
  return next == '>' || next == ' ';
}

std::string proto3_handshake_version(std::string_view line) {
  const auto at = line.find("v=");
  if (at == std::string_view::npos) return {};
  std::string version;
  // Starts behind "v=" and stops at the end of the line, after 32 characters or at the first
  // character outside the set: "v=0.1.0>>" gives "0.1.0", and "v=>>" gives an empty version.
  for (std::size_t i = at + 2; i < line.size() && version.size() < 32 && version_char(line[i]); ++i) {
    version.push_back(line[i]);
  }
  return version;
}

std::vector<std::uint8_t> proto3_write_frame(std::uint8_t type,
                                             std::initializer_list<std::span<const std::uint8_t>> parts) {
  std::size_t payload = 0;
  for (const auto& p : parts) payload += p.size();
  // Four length bytes, one type byte, then the payload. A LOGIN_OK has 2 payload bytes, so the
  // buffer holds 7 and L is 3: L counts the type byte but not itself.
  std::vector<std::uint8_t> frame(5 + payload);
  proto3_put_be32(static_cast<std::uint32_t>(1 + payload), std::span<std::uint8_t, 4>(frame.data(), 4));
  frame[4] = type;
  std::size_t at = 5;
  for (const auto& p : parts) {
    std::copy(p.begin(), p.end(), frame.begin() + static_cast<std::ptrdiff_t>(at));
    at += p.size();
  }
  return frame;
}

bool proto3_request_len_ok(std::uint8_t type, std::uint32_t len, bool allow_7f) {
  switch (type) {
    // The type, confirm and count bytes make 3 and the PIN adds 1 to 255, giving 4 to 258.
    case kProto3Login: return len >= 4 && len <= 258;
    // 1 type byte, 4 id bytes and a digest of 32, 48 or 64, the lengths key_kind_digest_len
    // returns. proto3_decode_request leaves the digest length to this rule.
    case kProto3Sign: return len == 37 || len == 53 || len == 69;
    case kProto3GetTokenFlags:
    case kProto3End: return len == 1;
    case kProto3Reserved7F: return allow_7f && len == 1;
    default: return false;
  }
}

bool proto3_reply_len_ok(std::uint8_t type, std::uint32_t len) {
  switch (type) {
    case kProto3Ready:
    case kProto3Bye: return len == 1;
    case kProto3LoginOk: return len == 3;
    // 1 type byte, 4 id bytes and 1 to 1024 signature bytes: 6 to 1029.
    case kProto3Signature: return len >= 6 && len <= 5 + kProto3MaxSignature;
    case kProto3TokenFlags: return len == 9;
    case kProto3Error: return len == 19;
    default: return false;
  }
}

std::uint32_t proto3_be32(std::span<const std::uint8_t, 4> b) {
  // Each byte is widened before its shift; a plain uint8_t would promote to int, where 0x80 << 24
  // runs into the sign bit.
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
}

std::uint64_t proto3_be64(std::span<const std::uint8_t, 8> b) {
  std::uint64_t v = 0;
  for (auto byte : b) v = (v << 8) | byte;
  return v;
}

void proto3_put_be32(std::uint32_t v, std::span<std::uint8_t, 4> out) {
  // Fills from the last byte back, taking the low 8 bits each time: 259 becomes 00 00 01 03.
  for (int i = 3; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

void proto3_put_be64(std::uint64_t v, std::span<std::uint8_t, 8> out) {
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

std::expected<Proto3RequestView, std::monostate> proto3_decode_request(std::uint8_t type,
                                                                       std::span<const std::uint8_t> p) {
  switch (type) {
    case kProto3Login: {
      if (p.size() < 2) return std::unexpected(std::monostate{});
      const std::uint8_t confirm = p[0];
      const std::uint8_t n = p[1];
      // The count must account for the whole payload: n = 6 needs 8 bytes. An empty PIN, missing
      // PIN bytes and trailing bytes all fail.
      if (confirm > 1 || n == 0 || p.size() != std::size_t{n} + 2) return std::unexpected(std::monostate{});
      // The PIN is borrowed, not copied, so the view holds only while the bytes behind p stay in
      // place and unchanged.
      return Proto3LoginView{confirm, p.subspan(2)};
    }
    case kProto3Sign:
      if (p.size() < 4) return std::unexpected(std::monostate{});
      return Proto3SignView{proto3_be32(p.first<4>()), p.subspan(4)};
    case kProto3GetTokenFlags: return Proto3GetTokenFlagsView{};
    case kProto3End: return Proto3EndView{};
    case kProto3Reserved7F: return Proto3Reserved7FView{};
    default: return std::unexpected(std::monostate{});
  }
}

std::expected<Proto3ReplyFrame, std::monostate> proto3_decode_reply(std::uint8_t type,
                                                                    std::span<const std::uint8_t> p) {
  const auto bad = std::unexpected(std::monostate{});
  switch (type) {
    case kProto3Ready: return Proto3ReadyFrame{};
    case kProto3Bye: return Proto3ByeFrame{};
    case kProto3LoginOk:
      if (p.size() != 2 || p[1] > 1) return bad;
      return Proto3LoginOkFrame{p[0], p[1] == 1};
    case kProto3Signature:
      if (p.size() < 5) return bad;
      // Unlike the request views, the signature is copied, so the reply can outlive the read
      // buffer.
      return Proto3SignatureFrame{proto3_be32(p.first<4>()), std::vector<std::uint8_t>(p.begin() + 4, p.end())};
    case kProto3TokenFlags:
      if (p.size() != 8) return bad;
      return Proto3TokenFlagsFrame{proto3_be64(p.first<8>())};
    case kProto3Error: {
      if (p.size() != 18) return bad;
      Proto3ErrorFrame e;
      e.code = p[0];
      if (e.code < 1 || e.code > 17) return bad;
      // Payload offsets: code 0, rv 1 to 8, has-flags 9, flags 10 to 17; proto3_encode_reply
      // writes the same ones.
      e.rv = proto3_be64(p.subspan<1, 8>());
      const std::uint8_t has = p[9];
      const std::uint64_t flags = proto3_be64(p.subspan<10, 8>());
      if (has > 1) return bad;
      if (has == 0 && flags != 0) return bad;
      e.has_flags = has == 1;
      e.flags = flags;
      return e;
    }
    default: return bad;
  }
}

std::expected<std::vector<std::uint8_t>, std::string> proto3_encode_reply(const Proto3ReplyFrame& reply) {
  // std::visit picks the overload by the alternative held; a new alternative in Proto3ReplyFrame
  // does not compile until it has an overload here.
  struct Encoder {
    std::expected<std::vector<std::uint8_t>, std::string> operator()(const Proto3ReadyFrame&) const {
      return proto3_write_frame(kProto3Ready, {});
    }
    std::expected<std::vector<std::uint8_t>, std::string> operator()(const Proto3ByeFrame&) const {
      return proto3_write_frame(kProto3Bye, {});
    }
    std::expected<std::vector<std::uint8_t>, std::string> operator()(const Proto3LoginOkFrame& f) const {
      const std::uint8_t b[2] = {f.key_kind, static_cast<std::uint8_t>(f.always_authenticate ? 1 : 0)};
      return proto3_write_frame(kProto3LoginOk, {std::span<const std::uint8_t>(b)});
    }
    std::expected<std::vector<std::uint8_t>, std::string> operator()(const Proto3SignatureFrame& f) const {
      // An empty signature would give L = 5, below the 6 that proto3_reply_len_ok demands, so it
      // fails here and not at the other end.
      if (f.signature.empty() || f.signature.size() > kProto3MaxSignature) {
        return std::unexpected("signature of " + std::to_string(f.signature.size()) + " bytes cannot be framed");
      }
      std::uint8_t id[4];
      proto3_put_be32(f.id, id);
      return proto3_write_frame(kProto3Signature, {std::span<const std::uint8_t>(id), f.signature});
    }
    std::expected<std::vector<std::uint8_t>, std::string> operator()(const Proto3TokenFlagsFrame& f) const {
      std::uint8_t b[8];
      proto3_put_be64(f.flags, b);
      return proto3_write_frame(kProto3TokenFlags, {std::span<const std::uint8_t>(b)});
    }
    std::expected<std::vector<std::uint8_t>, std::string> operator()(const Proto3ErrorFrame& f) const {
      if (f.code < 1 || f.code > 17) return std::unexpected("error code " + std::to_string(f.code) + " out of range");
      std::array<std::uint8_t, 18> b{};
      b[0] = f.code;
      proto3_put_be64(f.rv, std::span<std::uint8_t, 8>(b.data() + 1, 8));
      b[9] = f.has_flags ? 1 : 0;
      // Flags are forced to 0 without has_flags, as proto3_decode_reply rejects non-zero flags
      // with has-flags 0.
      proto3_put_be64(f.has_flags ? f.flags : 0, std::span<std::uint8_t, 8>(b.data() + 10, 8));
      return proto3_write_frame(kProto3Error, {std::span<const std::uint8_t>(b)});
    }
  };
  return std::visit(Encoder{}, reply);
}

}  // namespace dravik_qes_core::sign_proto
