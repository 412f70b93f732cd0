/*
 * Checks the binary frames of protocol 3 in both directions, along with the handshake line that
 * names the version. A frame is a four-byte big-endian length, a type byte and a payload, and the
 * length counts the type byte but not itself. The length rules judge type and length alone, while
 * the decoders take the type and the payload and check the values inside. The final test joins
 * these steps: it encodes each reply, checks its length and decodes it again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sign_proto/proto3_frame.h"

namespace {

using namespace dravik_qes_core::sign_proto;
using Bytes = std::vector<std::uint8_t>;

// Takes int so that lists can mix numbers and characters without narrowing errors; each value is
// cut to its low byte.
Bytes bytes_of(std::initializer_list<int> v) {
  Bytes out;
  for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Proto3Frame, RequestFramesMatchTheWireExamples) {
  Bytes digest(32);
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(0xA0 + i);
  const Bytes id = bytes_of({0, 0, 0, 1});
  const Bytes sign = proto3_write_frame(kProto3Sign, {id, digest});
  // 41 is 4 length bytes, 1 type byte, 4 id bytes and a 32-byte digest. The length field holds
  // 0x25, or 37, as it leaves out its own four bytes.
  EXPECT_EQ(sign.size(), 41u);
  EXPECT_EQ(sign, concat(bytes_of({0x00, 0x00, 0x00, 0x25, 0x02, 0x00, 0x00, 0x00, 0x01}), digest));

  EXPECT_EQ(proto3_write_frame(kProto3GetTokenFlags, {}), bytes_of({0, 0, 0, 1, 0x03}));
  EXPECT_EQ(proto3_write_frame(kProto3End, {}), bytes_of({0, 0, 0, 1, 0x04}));

  const Bytes pin = {'1', '2', '3', '4'};
  // The confirm byte 0 and the PIN length 4 form their own part, so the PIN can be passed
  // separately. The frame length is then 1 + 2 + 4 = 7.
  const Bytes head = bytes_of({0, 4});
  const Bytes login = proto3_write_frame(kProto3Login, {head, pin});
  EXPECT_EQ(login, bytes_of({0, 0, 0, 0x07, 0x01, 0x00, 0x04, '1', '2', '3', '4'}));
}

TEST(Proto3Frame, HandshakeLine) {
  EXPECT_EQ(proto3_handshake_line(), "<<DRAVIK_SIGN_PROTO_3 v=0.1.0>>\n");
  struct Case {
    std::string line;
    bool accepted;
    std::string version;
  };
  // The name must be followed by a blank or ">", so a line that ends early or runs on with "x" is
  // refused. The version ends at the first blank or ">" and is cut to 32 characters, as the row
  // with 40 letters shows.
  const std::vector<Case> cases = {
      {"<<DRAVIK_SIGN_PROTO_3 v=0.1.0>>", true, "0.1.0"},
      {"<<DRAVIK_SIGN_PROTO_3>", true, ""},
      {"<<DRAVIK_SIGN_PROTO_3", false, ""},
      {"<<DRAVIK_SIGN_PROTO_3x", false, ""},
      {"<<DRAVIK_SIGN_PROTO_3 v=0.1.0>>\r", true, "0.1.0"},
      {"<<DRAVIK_SIGN_PROTO_3 v=1.2.3-rc.1+build.7 more", true, "1.2.3-rc.1+build.7"},
      {"<<DRAVIK_SIGN_PROTO_3 v=" + std::string(40, 'a'), true, std::string(32, 'a')},
      {"<<DRAVIK_SIGN_PROTO_2>>", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proto3_handshake_accepted(c.line), c.accepted) << c.line;
    // The version is compared only for accepted lines; the empty texts in refused rows are never
    // used.
    if (c.accepted) {
      EXPECT_EQ(proto3_handshake_version(c.line), c.version) << c.line;
    }
  }
}

TEST(Proto3Frame, LengthRulesPerType) {
  struct Case {
    std::uint8_t type;
    std::uint32_t len;
    bool reply_ok;
  };
  // Lengths include the type byte. A signature reply has 1 type byte, 4 id bytes and 1 to 1024
  // signature bytes, which gives the limits 6 and 1029.
  const std::vector<Case> replies = {
      {kProto3Ready, 1, true},      {kProto3Ready, 2, false},       {kProto3LoginOk, 3, true},
      {kProto3LoginOk, 4, false},   {kProto3Signature, 5, false},   {kProto3Signature, 6, true},
      {kProto3Signature, 1029, true}, {kProto3Signature, 1030, false}, {kProto3TokenFlags, 9, true},
      {kProto3Bye, 1, true},        {kProto3Error, 19, true},       {kProto3Error, 18, false},
      {0x85, 1, false},             {kProto3Login, 7, false},
  };
  for (const auto& c : replies) EXPECT_EQ(proto3_reply_len_ok(c.type, c.len), c.reply_ok) << int(c.type) << "/" << c.len;

  EXPECT_TRUE(proto3_request_len_ok(kProto3Login, 4, false));
  // 258 is the type, confirm and length bytes plus 255 PIN bytes, the most a one-byte length can
  // state.
  EXPECT_TRUE(proto3_request_len_ok(kProto3Login, 258, false));
  EXPECT_FALSE(proto3_request_len_ok(kProto3Login, 3, false));  // a 0-byte PIN
  EXPECT_FALSE(proto3_request_len_ok(kProto3Login, 259, false));
  // Five bytes of type and id, plus a digest of 32, 48 or 64 bytes.
  for (std::uint32_t l : {37u, 53u, 69u}) EXPECT_TRUE(proto3_request_len_ok(kProto3Sign, l, false));
  EXPECT_FALSE(proto3_request_len_ok(kProto3Sign, 25, false));  // a 20-byte digest
  EXPECT_FALSE(proto3_request_len_ok(kProto3Reserved7F, 1, false));
  // The last argument alone decides whether the reserved type passes.
  EXPECT_TRUE(proto3_request_len_ok(kProto3Reserved7F, 1, true));
}

TEST(Proto3Frame, LoginDecodeNeedsConfirmZeroOrOneAndMatchingLength) {
  const Bytes ok = bytes_of({1, 2, 'a', 'b'});
  // The payload starts at the confirm byte; the type is passed separately.
  auto v = proto3_decode_request(kProto3Login, ok);
  ASSERT_TRUE(v);
  const auto& login = std::get<Proto3LoginView>(*v);
  EXPECT_EQ(login.confirm, 1);
  EXPECT_EQ(Bytes(login.pin.begin(), login.pin.end()), bytes_of({'a', 'b'}));
  EXPECT_FALSE(proto3_decode_request(kProto3Login, bytes_of({2, 2, 'a', 'b'})));  // confirm 2
  EXPECT_FALSE(proto3_decode_request(kProto3Login, bytes_of({0, 3, 'a', 'b'})));  // L is not n + 3
}

TEST(Proto3Frame, ErrorFrameDecodeRules) {
  // Builds the 18 payload bytes: code at 0, rv at 1 to 8, the has-flags byte at 9 and the flags at
  // 10 to 17.
  auto error_payload = [](int code, int has, std::uint64_t flags) {
    Bytes p(18, 0);
    p[0] = static_cast<std::uint8_t>(code);
    // Numbers are big-endian, so the lowest byte of rv is the last of its eight.
    p[8] = 0xA0;  // rv 0xA0
    p[9] = static_cast<std::uint8_t>(has);
    proto3_put_be64(flags, std::span<std::uint8_t, 8>(p.data() + 10, 8));
    return p;
  };
  auto ok = proto3_decode_reply(kProto3Error, error_payload(6, 1, 0x20000));
  ASSERT_TRUE(ok);
  const auto& e = std::get<Proto3ErrorFrame>(*ok);
  EXPECT_EQ(e.code, 6);
  EXPECT_EQ(e.rv, 0xA0u);
  EXPECT_TRUE(e.has_flags);
  EXPECT_EQ(e.flags, 0x20000u);
  EXPECT_TRUE(proto3_decode_reply(kProto3Error, error_payload(17, 0, 0)));
  // Valid codes run from 1 to 17; this and the next line step just outside.
  EXPECT_FALSE(proto3_decode_reply(kProto3Error, error_payload(0, 0, 0)));
  EXPECT_FALSE(proto3_decode_reply(kProto3Error, error_payload(18, 0, 0)));
  EXPECT_FALSE(proto3_decode_reply(kProto3Error, error_payload(6, 2, 0)));
  // Flags must be zero when the has-flags byte is 0, so a frame cannot contradict itself.
  EXPECT_FALSE(proto3_decode_reply(kProto3Error, error_payload(6, 0, 1)));
  EXPECT_FALSE(proto3_decode_reply(kProto3LoginOk, bytes_of({1, 2})));  // always-authenticate 2
  auto kind = proto3_decode_reply(kProto3LoginOk, bytes_of({9, 1}));     // the kind byte is passed on
  ASSERT_TRUE(kind);
  EXPECT_EQ(std::get<Proto3LoginOkFrame>(*kind).key_kind, 9);
}

TEST(Proto3Frame, ReplyEncodingRoundTripsAndRefusesBadSignatures) {
  const Proto3ReplyFrame frames[] = {Proto3ReadyFrame{}, Proto3LoginOkFrame{2, true},
                                     Proto3SignatureFrame{7, Bytes(1024, 0x5A)}, Proto3TokenFlagsFrame{0x60D},
                                     Proto3ByeFrame{}, Proto3ErrorFrame{10, 0, true, 0x20000}};
  for (const auto& f : frames) {
    auto wire = proto3_encode_reply(f);
    ASSERT_TRUE(wire);
    const std::uint32_t len = proto3_be32(std::span<const std::uint8_t, 4>(wire->data(), 4));
    // ASSERT guards the slice below, which takes the type at offset 4 and len - 1 payload bytes
    // from offset 5.
    ASSERT_EQ(wire->size(), 4 + len);
    ASSERT_TRUE(proto3_reply_len_ok((*wire)[4], len));
    auto back = proto3_decode_reply((*wire)[4], std::span<const std::uint8_t>(wire->data() + 5, len - 1));
    ASSERT_TRUE(back);
    // Only the kind of frame is compared here, not its field values.
    EXPECT_EQ(back->index(), f.index());
  }
  // 19 counts the type byte 0x8F and 18 payload bytes: the code 2, then 17 zeros for rv, has-flags
  // and flags.
  EXPECT_EQ(*proto3_encode_reply(Proto3ErrorFrame{2, 0, false, 0}),
            concat(bytes_of({0, 0, 0, 19, 0x8F, 2}), Bytes(17, 0)));
  // The encoder enforces the same limits as the length check, so 0 and 1025 bytes produce no frame
  // at all.
  EXPECT_FALSE(proto3_encode_reply(Proto3SignatureFrame{1, {}}));
  EXPECT_FALSE(proto3_encode_reply(Proto3SignatureFrame{1, Bytes(1025, 1)}));
}

}  // namespace
