// The signing key kinds as both programs name them: the command-line word and the digest length each kind signs.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "x509/sig_alg.h"

namespace dravik_qes_core::sign_proto {

// One type for the key kind everywhere: 0 rsa, 1 ec-p256, 2 ec-p384, 3 ec-p521.
using KeyKind = x509::SignerKeyKind;

// "rsa", "ec-p256", "ec-p384", "ec-p521".
std::string_view key_kind_word(KeyKind kind);

// 32, 32, 48, 64: an RSA key signs SHA-256 digests only.
std::size_t key_kind_digest_len(KeyKind kind);

// The kind whose word equals the text exactly (case-sensitive); none otherwise.
std::optional<KeyKind> parse_key_kind(std::string_view word);

}  // namespace dravik_qes_core::sign_proto
