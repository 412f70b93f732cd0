// The loopback product server of the tests: the account API over https on 127.0.0.1 with a
// certificate of a CA made for the run, and the organisation API beside it. It answers from a small model of accounts and tokens,
// lets a test script the next answers of an endpoint, records every request with its raw
// target, and fails the test on a request the account API forbids.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/mobile_api.h"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace dravik_zozo_derez::testsupport {

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent, query included
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// One scripted answer of an endpoint; it replaces the model's answer for one request.
struct ScriptedAnswer {
  enum class Mode {
    Whole,          // status and body as given
    SilentBeforeStatus,  // no status until the server is torn down
    StallMidBody,   // the status and half the body, then nothing more until teardown
    DropMidBody,    // the status and half the body, then the connection is closed
  };
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  Mode mode = Mode::Whole;
};

struct ModelAccount {
  std::string email;
  std::string password;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  bool is_admin = false;
  std::vector<std::string> organizations;  // organisation names
  std::map<std::string, std::string> org_roles;  // by organisation name; "OWNER" when not named
  std::vector<std::string> methods;        // second-factor methods offered at login
  std::string masked_phone = "+90 5** *** ** 67";
  std::string code = "123456";             // the one-time code of every challenge and step-up
  bool setup_pending = false;
};

class ProductServer {
 public:
  // The CA file and key material go into a fresh folder under the system temp folder.
  ProductServer();
  ~ProductServer();
  ProductServer(const ProductServer&) = delete;
  ProductServer& operator=(const ProductServer&) = delete;

  std::string origin() const;  // "https://127.0.0.1:<port>"
  const std::string& ca_file() const { return ca_file_; }

  void add_account(ModelAccount account);
  // A fresh access token of the account, as if it had signed in.
  std::string issue_access_token(const std::string& email);
  // A fresh refresh token of the account.
  std::string issue_refresh_token(const std::string& email);
  void expire_access_token(const std::string& token);
  void revoke_refresh_token(const std::string& token);
  // A device token the server trusts for the account.
  std::string issue_device_token(const std::string& email);

  // The timestamp proxy (POST /api/v2/auth/rfc3161) answers a request with a
  // valid access token with {"data":{"timestamp_token_base64": source(hash)}};
  // a scripted answer replaces that, a missing or rejected token gives 401 first,
  // and without a source the answer is 503.
  void set_rfc3161_source(std::function<std::string(const std::string& hash_hex)> source);

  // The `expires_at` of the challenges the model gives out (a fixed time unless set).
  void set_challenge_expiry(std::string rfc3339) { challenge_expiry_ = std::move(rfc3339); }

  // Queues the next answer of `path` (e.g. "/api/v2/auth/login").
  void script(const std::string& path, ScriptedAnswer answer);

  // The mobile-signature API's model, reached under the server's lock.
  void with_mobile(const std::function<void(MobileApi&)>& f);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  // What the server found forbidden (each also failed the running test).
  std::vector<std::string> violations() const;
  // When false, forbidden requests are only recorded (for the test of the checks themselves).
  void set_fail_on_violation(bool fail) { fail_on_violation_ = fail; }

 private:
  struct Token {
    std::string email;
    bool valid = true;
  };
  struct Challenge {
    std::string email;
    bool remember_device = false;
    bool registration = false;
  };

  void handle(const httplib::Request& req, httplib::Response& res);
  void check(const RecordedRequest& r);
  void violation(const std::string& what);
  void answer_from_model(const RecordedRequest& r, httplib::Response& res);
  void answer_organizations(const RecordedRequest& r, const ModelAccount& a, httplib::Response& res);
  void answer_scripted(ScriptedAnswer answer, httplib::Response& res);
  // Every token the model issues ends in "x7Q", so a test can look for any of them in a log.
  std::string fresh(const char* prefix);
  const ModelAccount* account_of_bearer(const RecordedRequest& r);
  std::string token_pair_json(const std::string& email, bool with_device);
  void wait_for_teardown();

  std::filesystem::path dir_;
  std::string ca_file_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  bool fail_on_violation_ = true;

  mutable std::mutex mutex_;
  std::condition_variable teardown_cv_;
  bool tearing_down_ = false;
  std::vector<RecordedRequest> requests_;
  std::vector<std::string> violations_;
  std::map<std::string, std::deque<ScriptedAnswer>> scripts_;
  std::map<std::string, ModelAccount> accounts_;
  std::map<std::string, Token> access_tokens_;
  std::map<std::string, Token> refresh_tokens_;
  std::map<std::string, Token> device_tokens_;
  std::map<std::string, Token> step_up_tokens_;
  std::map<std::string, Challenge> challenges_;
  std::map<std::string, std::uint32_t> session_days_;
  struct Invite {
    std::string id;
    std::string email;
  };
  std::map<std::string, std::vector<Invite>> invites_;  // by organisation id
  std::uint64_t counter_ = 0;
  std::function<std::string(const std::string&)> rfc3161_source_;
  std::string challenge_expiry_ = "2026-12-17T06:00:00Z";
  MobileApi mobile_;
};

}  // namespace dravik_zozo_derez::testsupport
