/*
 * Plays the server side of a mobile signing flow in memory. prepare hands out a token bound to an
 * account, sign trades that token and a digest for a session, and polling the session walks
 * through its script until it ends, by default in a real RSA signature. check() and answer() are
 * independent: the first only lists how a request departs from the expected form, the second
 * changes state and replies whether or not the form was right. Both cut the base path off by
 * length, so the caller must pass only paths that begin with it.
 */
#include "support/mobile_api.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstdio>

#include "json/strict.h"
#include "json/write.h"
#include "util/base64.h"

namespace dravik_zozo_derez::testsupport {
namespace {

using dravik_qes_core::json::Value;
using Bytes = std::vector<std::uint8_t>;

std::string b64(const Bytes& b) { return dravik_qes_core::util::base64_encode(b); }

Bytes sha256(const Bytes& b) {
  Bytes out(32);
  SHA256(b.data(), b.size(), out.data());
  return out;
}

struct CertRef {
  Bytes issuer;
  std::string serial_decimal;
};

// Extracts what prepare tells the client about its certificate: the issuer name in DER and the
// serial number in decimal. Bytes that don't parse as a certificate give an empty reference.
CertRef cert_ref(const Bytes& der) {
  // d2i_X509 advances the pointer it is given, hence the separate variable.
  const unsigned char* p = der.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  CertRef ref;
  if (!x) return ref;
  unsigned char* out = nullptr;
  // With a null output pointer, i2d_X509_NAME allocates the buffer itself, so it has to be
  // released with OPENSSL_free.
  int len = i2d_X509_NAME(X509_get_issuer_name(x), &out);
  if (len > 0) ref.issuer.assign(out, out + len);
  OPENSSL_free(out);
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr);
  char* dec = BN_bn2dec(bn);
  ref.serial_decimal = dec;
  OPENSSL_free(dec);
  BN_free(bn);
  X509_free(x);
  return ref;
}

// PKCS#1 v1.5 over the SHA-256 DigestInfo of the posted digest, as the operator signs.
Bytes sign_digest(EVP_PKEY* key, const Bytes& digest) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  Bytes sig;
  size_t len = 0;
  // The input is taken as an already computed SHA-256 value and is not hashed again; setting the
  // digest type makes the padding carry the matching DigestInfo. This first EVP_PKEY_sign call has
  // no output buffer and only reports the size needed.
  if (ctx && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1 &&
      EVP_PKEY_sign(ctx, nullptr, &len, digest.data(), digest.size()) == 1) {
    sig.resize(len);
    if (EVP_PKEY_sign(ctx, sig.data(), &len, digest.data(), digest.size()) == 1) {
      // The second call stores the actual length in len, which may be below the reported maximum.
      // Any failure leaves the result empty.
      sig.resize(len);
    } else {
      sig.clear();
    }
  }
  EVP_PKEY_CTX_free(ctx);
  return sig;
}

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Accepts the 8-4-4-4-12 layout with lower-case digits only; version and variant digits are not
// examined.
bool uuid_text(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : !lower_hex(id[i])) return false;
  }
  return true;
}

MobileApi::Answer json_answer(int status, const Value& v) { return {status, *dravik_qes_core::json::dump_compact(v)}; }

MobileApi::Answer code_answer(int status, const char* code) {
  Value v = Value::object();
  v["code"] = code;
  return json_answer(status, v);
}

}  // namespace

// Gathers all the violations it finds instead of stopping at the first, and an empty list means
// the request conforms. It reads no session or token, so an unknown session id passes here and is
// left to answer().
std::vector<std::string> MobileApi::check(const std::string& method, const std::string& path, const std::string& body,
                                          const std::string& content_type) {
  std::vector<std::string> bad;
  const std::string base = kMobileBase;
  std::string rest = path.substr(base.size());
  auto no_body = [&] {
    if (!body.empty()) bad.push_back(path + ": a body");
    if (!content_type.empty()) bad.push_back(path + ": a content type without a body");
  };
  auto json_body = [&](const std::vector<std::string>& keys) {
    if (content_type != "application/json") bad.push_back(path + ": content type " + content_type);
    auto parsed = dravik_qes_core::json::parse_strict(body);
    if (!parsed || !parsed->is_object()) return bad.push_back(path + ": the body is no JSON object");
    // Writing the parsed value out again and comparing it with the body catches stray whitespace
    // or any other departure from the compact form.
    if (*dravik_qes_core::json::dump_compact(*parsed) != body) bad.push_back(path + ": the body is not compact");
    std::vector<std::string> got;
    for (const auto& [k, v] : parsed->items()) got.push_back(k);
    // Compares the sequence as well as the names, so a missing, extra or reordered key is
    // reported.
    if (got != keys) bad.push_back(path + ": body keys or their order");
  };
  if (method == "GET" && rest == "/options") {
    no_body();
  } else if (method == "POST" && rest == "/prepare") {
    json_body({"operator"});
  } else if (method == "POST" && rest == "/sign") {
    json_body({"digestAlg", "digestB64", "noticeHash", "noticeVersion", "prepareToken"});
    // Parsed anew because json_body keeps its result to itself. A body that isn't an object was
    // already reported there, so the field checks are skipped.
    auto parsed = dravik_qes_core::json::parse_strict(body);
    if (parsed && parsed->is_object()) {
      if (parsed->value("noticeHash", std::string()) != notice_hash_) bad.push_back(path + ": noticeHash");
      if (parsed->value("noticeVersion", std::string()) != "1.0") bad.push_back(path + ": noticeVersion");
      if (parsed->value("digestAlg", std::string()) != "sha256") bad.push_back(path + ": digestAlg");
      auto digest = dravik_qes_core::util::base64_decode(parsed->value("digestB64", std::string()));
      if (!digest || digest->size() != 32) bad.push_back(path + ": digestB64 is not 32 bytes");
    }
  } else if (method == "GET" && rest.starts_with("/sessions/") && uuid_text(rest.substr(10))) {
    no_body();
  } else if (method == "POST" && rest.starts_with("/sessions/") && rest.ends_with("/abandon") &&
             uuid_text(rest.substr(10, rest.size() - 10 - 8))) {
    if (body != "{}") bad.push_back(path + ": the abandon body is not {}");
    if (content_type != "application/json") bad.push_back(path + ": content type " + content_type);
  } else {
    bad.push_back(method + " " + path + " is no endpoint of the mobile-signature API");
  }
  return bad;
}

// Answers from the account's point of view: without an email everything is 401, and tokens and
// sessions of other accounts are treated as if they didn't exist.
MobileApi::Answer MobileApi::answer(const std::string& method, const std::string& path, const std::string& body,
                                    const std::optional<std::string>& email) {
  if (!email) return code_answer(401, "UNAUTHORIZED");
  const std::string rest = path.substr(std::string(kMobileBase).size());
  auto parsed = dravik_qes_core::json::parse_strict(body);
  if (method == "GET" && rest == "/options") {
    if (options_body_) return {200, *options_body_};
    Value out = Value::object();
    Value ops = Value::array();
    for (const char* op : {"TURKCELL", "TURKTELEKOM"}) {
      Value o = Value::object();
      o["value"] = op;
      ops.push_back(o);
    }
    out["operators"] = ops;
    out["phoneVerified"] = true;
    out["maskedPhone"] = "+90 5** *** ** 67";
    Value notice = Value::object();
    notice["version"] = "1.0";
    notice["hash"] = notice_hash_;
    out["notice"] = notice;
    return json_answer(200, out);
  }
  // May be end(): prepare and the final signed answer each check for it, while sign opens a
  // session without needing a signer.
  auto signer = signers_.find(*email);
  if (method == "POST" && rest == "/prepare") {
    if (signer == signers_.end()) return code_answer(400, "NOT_SUBSCRIBER");
    const Bytes& cert = signer->second.prepared_cert;
    CertRef ref = cert_ref(cert);
    char token[40];
    // The counter is shared with the session ids, so on a fresh object the first token begins
    // "prep-1-" and a session opened next ends in 000000000002.
    std::snprintf(token, sizeof token, "prep-%llu-tok.en_x7Q", static_cast<unsigned long long>(++counter_));
    prepare_tokens_[token] = *email;
    Value out = Value::object();
    out["prepareToken"] = token;
    Value r = Value::object();
    r["certHashB64"] = b64(sha256(cert));
    r["issuerDnDerB64"] = b64(ref.issuer);
    r["serialDecimal"] = ref.serial_decimal;
    out["signerRef"] = r;
    out["signatureAlg"] = "rsa-sha256";
    return json_answer(200, out);
  }
  if (method == "POST" && rest == "/sign") {
    if (!parsed || !parsed->is_object()) return code_answer(400, "BAD_DIGEST");
    auto tok = prepare_tokens_.find(parsed->value("prepareToken", std::string()));
    if (tok == prepare_tokens_.end() || tok->second != *email) return code_answer(400, "PREPARE_EXPIRED");
    // A token works once. It is spent before the digest is checked, so a BAD_DIGEST answer for the
    // digest also costs the client its token and it must prepare again.
    prepare_tokens_.erase(tok);
    auto digest = dravik_qes_core::util::base64_decode(parsed->value("digestB64", std::string()));
    if (!digest || digest->size() != 32) return code_answer(400, "BAD_DIGEST");
    unsigned char rnd[8];
    RAND_bytes(rnd, sizeof rnd);
    char id[37];
    // Yields 36 characters that satisfy uuid_text, plus the terminator. The fixed 4 and 8 are each
    // followed by one random byte padded to three digits, so 0xab gives "40ab" in the third group.
    // The counter in the last group keeps ids distinct even if the random bytes repeat.
    std::snprintf(id, sizeof id, "%02x%02x%02x%02x-%02x%02x-4%03x-8%03x-%012llx", rnd[0], rnd[1], rnd[2], rnd[3],
                  rnd[4], rnd[5], static_cast<unsigned>(rnd[6]), static_cast<unsigned>(rnd[7]),
                  static_cast<unsigned long long>(++counter_));
    MobileSession s;
    s.id = id;
    s.email = *email;
    s.digest = std::move(*digest);
    // Scripts are used up in the order they were queued, one per session. With none queued the
    // session keeps the defaults: one pending answer, then approval.
    if (!scripts_.empty()) {
      s.script = scripts_.front();
      scripts_.pop_front();
    }
    sessions_[s.id] = s;
    Value out = Value::object();
    out["sessionId"] = s.id;
    out["shortId"] = s.id.substr(0, 8);
    return json_answer(200, out);
  }
  if (rest.starts_with("/sessions/")) {
    const bool abandon = rest.ends_with("/abandon");
    // The 18 is the 10 characters of "/sessions/" plus the 8 of "/abandon".
    const std::string id = abandon ? rest.substr(10, rest.size() - 18) : rest.substr(10);
    auto it = sessions_.find(id);
    if (it == sessions_.end() || it->second.email != *email) return code_answer(404, "SESSION_NOT_FOUND");
    MobileSession& s = it->second;
    if (abandon) {
      // Only noted for the test to inspect through sessions(); later polls still follow the
      // script.
      s.abandoned = true;
      return {200, "{}"};
    }
    using End = PhoneScript::End;
    Value out = Value::object();
    // With pending_polls at 1, the first poll compares 0 < 1 and is pending, and the second
    // compares 1 < 1 and reaches the end. PendingForever short-circuits, so its polls are not
    // counted.
    if (s.script.end == End::PendingForever || s.polls++ < s.script.pending_polls) {
      out["state"] = "pending";
      return json_answer(200, out);
    }
    switch (s.script.end) {
      case End::UserCancel:
      case End::MsisdnMismatch:
        out["state"] = "failed";
        out["code"] = s.script.end == End::UserCancel ? "USER_CANCEL" : "MSISDN_MISMATCH";
        return json_answer(200, out);
      case End::Expire:
        out["state"] = "expired";
        return json_answer(200, out);
      case End::ServerError:
        return code_answer(503, "SYSTEM_ERROR");
      // Approve lands here and goes on to the signature below.
      default:
        break;
    }
    // The signer is the one registered at the time of this poll, so replacing it after prepare
    // changes the key and certificates used.
    if (signer == signers_.end()) return code_answer(500, "SYSTEM_ERROR");
    const MobileSigner& m = signer->second;
    Bytes sig = sign_digest(m.key.get(), s.digest);
    // Flipping the lowest bit of the middle byte, byte 128 of a 256-byte signature, spoils the
    // value but keeps its length.
    if (m.flip_signature_byte && !sig.empty()) sig[sig.size() / 2] ^= 0x01;
    out["state"] = "signed";
    out["signatureB64"] = b64(sig);
    // A returned_cert that differs from the prepared one lets a test present a certificate other
    // than the one prepare described.
    out["certDerB64"] = b64(m.returned_cert ? *m.returned_cert : m.prepared_cert);
    Value chain = Value::array();
    for (const auto& c : m.chain) chain.push_back(b64(c));
    out["chainDerB64"] = chain;
    return json_answer(200, out);
  }
  return code_answer(404, "NOT_FOUND");
}

}  // namespace dravik_zozo_derez::testsupport
