// TokenRequest: the messages of the token worker's channel, their replies, and the records they carry.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pkcs11/probe_vendor.h"
#include "pkcs11/records.h"
#include "pkcs11/token_worker_error.h"
#include "sign_proto/key_kind.h"
#include "worker/cert_list_child.h"
#include "worker/channel.h"
#include "worker/secret_bytes.h"

namespace dravik_qes_core::worker {

template <class T>
using WorkerResult = std::expected<T, pkcs11::TokenWorkerError>;

using KeyKind = sign_proto::KeyKind;

// Where a certificate's key is and what kind it is, as the worker resolved it.
struct SigningTarget {
  std::string module_path;
  std::string token_label;
  std::string token_serial;
  std::vector<std::uint8_t> cka_id;
  std::uint64_t slot_id = 0;
  std::uint8_t child_arch_flag = 0;
  KeyKind key_kind = KeyKind::Rsa;
  bool operator==(const SigningTarget&) const = default;
};

struct TokenFlagsReply {
  std::uint64_t flags = 0;                   // CK_TOKEN_INFO flags
  std::optional<pkcs11::ProbeVendor> vendor;  // the route's vendor
  bool operator==(const TokenFlagsReply&) const = default;
};

// One candidate module of a refresh and what its listing gave.
struct ModuleListing {
  std::string module_path;
  std::optional<pkcs11::ProbeVendor> vendor;
  CertListOutcome outcome;
  std::uint8_t child_arch_flag = 0;  // 2 when the listing could not start its child
};

struct TokenRequest {
  struct ListCerts {
    OneShot<WorkerResult<std::vector<pkcs11::CertInfo>>>::Sender reply;
  };
  struct Sign {
    pkcs11::CertInfo cert;
    SecretBytes pin;  // wiped when the request is released
    std::vector<std::uint8_t> digest;
    OneShot<WorkerResult<std::vector<std::uint8_t>>>::Sender reply;
  };
  struct TokenFlags {
    std::string thumbprint;
    OneShot<WorkerResult<TokenFlagsReply>>::Sender reply;
  };
  struct Resolve {
    pkcs11::CertInfo cert;
    OneShot<WorkerResult<SigningTarget>>::Sender reply;
  };
  struct ModuleReport {
    // Always a value; the error side only stands for a gone worker.
    OneShot<WorkerResult<std::vector<ModuleListing>>>::Sender reply;
  };
  std::variant<ListCerts, Sign, TokenFlags, Resolve, ModuleReport> value;
};

using TokenSender = Channel<TokenRequest>::Sender;
using TokenReceiver = Channel<TokenRequest>::Receiver;

}  // namespace dravik_qes_core::worker
