// Protocol 3 of the signing child: the long-lived framed session on the private standard handles.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "sign_proto/proto3_frame.h"

namespace dravik_qes_core::sealrunner_child {

// A request as the child keeps it once the frame buffer has been zeroed.
struct Proto3Pin {
  std::array<std::uint8_t, 255> bytes{};
  std::size_t size = 0;
  Proto3Pin() = default;
  Proto3Pin(const Proto3Pin&) = delete;
  Proto3Pin& operator=(const Proto3Pin&) = delete;
  Proto3Pin(Proto3Pin&& o) noexcept;
  Proto3Pin& operator=(Proto3Pin&& o) noexcept;
  ~Proto3Pin() { wipe(); }
  void wipe();
};

struct Proto3ServerRequest {
  struct Login {
    std::uint8_t confirm = 0;
    Proto3Pin pin;
  };
  struct Sign {
    std::uint32_t id = 0;
    std::vector<std::uint8_t> digest;
  };
  struct GetTokenFlags {};
  struct End {};
  struct Reserved7F {};
  std::variant<Login, Sign, GetTokenFlags, End, Reserved7F> value;
};

// Read failure codes of proto3_read_frame besides the system's I/O errors.
inline constexpr int kProto3EndOfInput = 46;  // end of input at a frame boundary
inline constexpr int kProto3Malformed = 44;   // a malformed or truncated frame

// Reads one request frame into `buffer`, copies out what it needs and zeroes
// the whole buffer before returning, whatever the outcome.
std::expected<Proto3ServerRequest, int> proto3_read_frame(int fd,
                                                          std::array<std::uint8_t, sign_proto::kProto3FrameBufferSize>& buffer,
                                                          bool allow_7f);

// Encodes and writes one reply frame, then zeroes the encoded bytes.
bool proto3_send_frame(int fd, const sign_proto::Proto3ReplyFrame& reply);

// Runs protocol 3. `args` is the command line without "--proto=3": the
// program, then the module path, CKA_ID, key kind and slot id. Returns the exit code.
int run_proto3(const std::vector<std::string>& args);

}  // namespace dravik_qes_core::sealrunner_child
