// Protocol 3 of the signing child: the frame layout, the per-type length rules, the handshake line, and the frame codec both programs share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dravik_qes_core::sign_proto {

// A frame: L (u32 big-endian) = 1 + payload length, the type byte, the payload.
inline constexpr std::uint32_t kProto3MaxLen = 2048;          // the largest L either side reads
inline constexpr std::size_t kProto3FrameBufferSize = 2048;    // the reader's fixed buffer
inline constexpr std::size_t kProto3MaxSignature = 1024;
inline constexpr std::size_t kProto3MaxPin = 255;

// Frame types, desktop program to child.
inline constexpr std::uint8_t kProto3Login = 0x01;
inline constexpr std::uint8_t kProto3Sign = 0x02;
inline constexpr std::uint8_t kProto3GetTokenFlags = 0x03;
inline constexpr std::uint8_t kProto3End = 0x04;
// Known to the decoder of requests, accepted only when the reader allows it (the child never does).
inline constexpr std::uint8_t kProto3Reserved7F = 0x7F;
// Frame types, child to desktop program.
inline constexpr std::uint8_t kProto3Ready = 0x80;
inline constexpr std::uint8_t kProto3LoginOk = 0x81;
inline constexpr std::uint8_t kProto3Signature = 0x82;
inline constexpr std::uint8_t kProto3TokenFlags = 0x83;
inline constexpr std::uint8_t kProto3Bye = 0x84;
inline constexpr std::uint8_t kProto3Error = 0x8F;

// The handshake line: "<<DRAVIK_SIGN_PROTO_3 v=0.1.0>>" and a line feed.
inline constexpr std::string_view kProto3HandshakePrefix = "<<DRAVIK_SIGN_PROTO_3";
inline constexpr std::string_view kProto3Version = "0.1.0";
inline constexpr std::size_t kProto3HandshakeMax = 128;  // bytes read while looking for the line feed

std::string proto3_handshake_line();

// The line (without its line feed) is accepted when it has at least 22 bytes,
// begins with the prefix and its 22nd byte is '>' or ' '.
bool proto3_handshake_accepted(std::string_view line);

// The version after the first "v=": ASCII letters, digits, '+', '-', '.', at
// most 32 of them; empty without "v=".
std::string proto3_handshake_version(std::string_view line);

// The frame of `type` with the parts as its payload, in a buffer of exactly
// 5 + payload bytes. Sizes are not checked here.
std::vector<std::uint8_t> proto3_write_frame(std::uint8_t type, std::initializer_list<std::span<const std::uint8_t>> parts);

// Whether L fits the type of a request frame (desktop to child).
bool proto3_request_len_ok(std::uint8_t type, std::uint32_t len, bool allow_7f);
// Whether L fits the type of a reply frame (child to desktop).
bool proto3_reply_len_ok(std::uint8_t type, std::uint32_t len);

std::uint32_t proto3_be32(std::span<const std::uint8_t, 4> bytes);
std::uint64_t proto3_be64(std::span<const std::uint8_t, 8> bytes);
void proto3_put_be32(std::uint32_t v, std::span<std::uint8_t, 4> out);
void proto3_put_be64(std::uint64_t v, std::span<std::uint8_t, 8> out);

// Decoded requests; the PIN and the digest are views into the reader's buffer.
struct Proto3LoginView {
  std::uint8_t confirm = 0;
  std::span<const std::uint8_t> pin;
};
struct Proto3SignView {
  std::uint32_t id = 0;
  std::span<const std::uint8_t> digest;
};
struct Proto3GetTokenFlagsView {};
struct Proto3EndView {};
struct Proto3Reserved7FView {};
using Proto3RequestView =
    std::variant<Proto3LoginView, Proto3SignView, Proto3GetTokenFlagsView, Proto3EndView, Proto3Reserved7FView>;

// Decodes a request whose type and L passed proto3_request_len_ok; `payload`
// holds the L - 1 bytes after the type. False for a LOGIN whose confirm byte
// is not 0 or 1 or whose L is not n + 3.
std::expected<Proto3RequestView, std::monostate> proto3_decode_request(std::uint8_t type,
                                                                       std::span<const std::uint8_t> payload);

// Decoded replies.
struct Proto3ReadyFrame {};
struct Proto3LoginOkFrame {
  std::uint8_t key_kind = 0;  // as received
  bool always_authenticate = false;
};
struct Proto3SignatureFrame {
  std::uint32_t id = 0;
  std::vector<std::uint8_t> signature;
};
struct Proto3TokenFlagsFrame {
  std::uint64_t flags = 0;
};
struct Proto3ByeFrame {};
struct Proto3ErrorFrame {
  std::uint8_t code = 1;  // 1..17
  std::uint64_t rv = 0;
  bool has_flags = false;
  std::uint64_t flags = 0;  // 0 unless has_flags
};
using Proto3ReplyFrame = std::variant<Proto3ReadyFrame, Proto3LoginOkFrame, Proto3SignatureFrame, Proto3TokenFlagsFrame,
                                      Proto3ByeFrame, Proto3ErrorFrame>;

// Decodes a reply whose type and L passed proto3_reply_len_ok. Fails for a
// LOGIN_OK always-authenticate byte other than 0 or 1, an ERROR code outside
// 1..17, a has-flags byte other than 0 or 1, or non-zero flags with has-flags 0.
std::expected<Proto3ReplyFrame, std::monostate> proto3_decode_reply(std::uint8_t type,
                                                                    std::span<const std::uint8_t> payload);

// Encodes a reply frame. Fails for a SIGNATURE that is empty or longer than
// 1024 bytes, and for an ERROR with a code outside 1..17.
std::expected<std::vector<std::uint8_t>, std::string> proto3_encode_reply(const Proto3ReplyFrame& reply);

}  // namespace dravik_qes_core::sign_proto
