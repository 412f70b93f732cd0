// The mobile-signature API of the loopback product server: options, prepare, sign, session state and
// abandon, answered from a per-account signer (a key and the certificates the test made for it) and a
// per-session script of what the "phone" does; the checks of every request the API expects.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>

namespace dravik_zozo_derez::testsupport {

inline constexpr const char* kMobileBase = "/api/v2/auth/desktop/mobil-imza";

struct MobileSigner {
  std::shared_ptr<EVP_PKEY> key;            // signs the posted digest (PKCS#1 v1.5, SHA-256 DigestInfo)
  std::vector<std::uint8_t> prepared_cert;  // the certificate named by prepare
  std::optional<std::vector<std::uint8_t>> returned_cert;  // another one sent back after signing
  std::vector<std::vector<std::uint8_t>> chain;            // sent after the certificate
  bool flip_signature_byte = false;
};

// What the phone does with one session.
struct PhoneScript {
  enum class End { Approve, UserCancel, MsisdnMismatch, Expire, PendingForever, ServerError };
  End end = End::Approve;
  int pending_polls = 1;  // "pending" answers before the end
};

struct MobileSession {
  std::string id;
  std::string email;
  std::vector<std::uint8_t> digest;
  PhoneScript script;
  int polls = 0;
  bool abandoned = false;
};

class MobileApi {
 public:
  void set_signer(const std::string& email, MobileSigner signer) { signers_[email] = std::move(signer); }
  void queue_script(PhoneScript script) { scripts_.push_back(script); }
  void set_options_body(std::string body) { options_body_ = std::move(body); }
  // The lower-case hexadecimal SHA-256 the server expects as noticeHash.
  void set_notice_hash(std::string hash) { notice_hash_ = std::move(hash); }
  const std::string& notice_hash() const { return notice_hash_; }

  // Checks the request (violations named through `violation`) and answers it; the caller holds the server's lock.
  struct Answer {
    int status = 200;
    std::string body;
  };
  std::vector<std::string> check(const std::string& method, const std::string& path, const std::string& body,
                                 const std::string& content_type);
  Answer answer(const std::string& method, const std::string& path, const std::string& body,
                const std::optional<std::string>& email);

  const std::map<std::string, MobileSession>& sessions() const { return sessions_; }

 private:
  std::map<std::string, MobileSigner> signers_;
  std::deque<PhoneScript> scripts_;
  std::map<std::string, std::string> prepare_tokens_;  // token → email
  std::map<std::string, MobileSession> sessions_;
  std::optional<std::string> options_body_;
  std::string notice_hash_;
  std::uint64_t counter_ = 0;
};

}  // namespace dravik_zozo_derez::testsupport
