// Fuzz target: the mobile-signature answer readers, the refused-answer mapping, bounded base64 and the masked
// phone. The first byte picks the reader, the rest is the server's body. Whatever a reader accepts keeps its
// bounds; every error carries a code and a Turkish text.
#include <cstdint>
#include <string>
#include <string_view>

#include "mobil/client/client.h"
#include "mobil/client/endpoints.h"
#include "mobil/client/error.h"

// Runs one reader per input and traps when a result breaks its bounds, since a trap ends the
// process where the fuzzer can report it. A refused body is a normal outcome, provided its error
// passes the shared lambda. No state is kept between inputs, so a crashing input replays by
// itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace m = dravik_zozo_derez::mobil;
  if (size == 0) return 0;
  const std::uint8_t pick = data[0];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  auto check_error = [](const m::MobilZozoError& e) {
    if (e.code.empty() || e.message_tr.empty()) __builtin_trap();
  };
  switch (pick % 6) {
    case 0: {
      auto r = m::read_options_answer(body);
      if (!r) return check_error(r.error()), 0;
      if (r->operators.size() > 2) __builtin_trap();
      // Masking must be stable: a phone that is already masked has to come out of masked_phone_of
      // unchanged.
      if (r->masked_phone && m::masked_phone_of(*r->masked_phone) != r->masked_phone) __builtin_trap();
      return 0;
    }
    case 1: {
      auto r = m::read_prepare_answer(body);
      if (!r) return check_error(r.error()), 0;
      if (r->prepare_token.size() < 16 || r->prepare_token.size() > 256) __builtin_trap();
      if (r->issuer_dn_der.empty() || r->issuer_dn_der.size() > 4096 || r->serial.empty()) __builtin_trap();
      return 0;
    }
    case 2: {
      auto r = m::read_sign_answer(body);
      if (!r) return check_error(r.error()), 0;
      if (!m::session_id_valid(r->session_id) || r->short_id != r->session_id.substr(0, 8)) __builtin_trap();
      return 0;
    }
    case 3: {
      auto r = m::read_session_answer(body);
      if (!r) return check_error(r.error()), 0;
      if (auto* s = std::get_if<m::MobilSigned>(&r->value)) {
        if (s->signature.empty() || s->signature.size() > 1024 || s->certificate.empty() ||
            s->certificate.size() > 16384 || s->chain.size() > 4) {
          __builtin_trap();
        }
      }
      return 0;
    }
    case 4: {
      // The arithmetic keeps the status between 100 and 599. A first byte of 4 gives 100 + 28 =
      // 128, and 100 gives 100 + 700 % 500 = 300.
      const std::uint16_t status = static_cast<std::uint16_t>(100 + (pick * 7) % 500);
      check_error(m::mobile_error_from_status(status, body));
      return 0;
    }
    default: {
      // The added 1 keeps the bound above zero. A first byte of 5 gives 6, and 65 gives 1 + 1 = 2.
      const std::size_t bound = 1 + pick % 64;
      auto r = m::decode_b64_bounded(body, bound);
      // An empty result counts as a broken rule too, so input that decodes to nothing must come
      // back as an error.
      if (r && (r->empty() || r->size() > bound)) __builtin_trap();
      if (!r) check_error(r.error());
      (void)m::masked_phone_of(body);
      return 0;
    }
  }
}
