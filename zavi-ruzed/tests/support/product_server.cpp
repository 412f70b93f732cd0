/*
 * Plays the account, organisation and mobile APIs over TLS on a loopback port and judges the
 * requests it gets. A request is recorded, checked against the contract, and answered by a script
 * queued for its path or, failing that, by a model of accounts, tokens, challenges and
 * invitations. The time-stamp path differs: it wants a valid bearer token before a script is used,
 * and its model is a callback. Test threads and server threads share the state under mutex_. A
 * scripted stall waits for teardown without holding that lock, so other requests go on.
 */
#include "support/product_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "json/strict.h"
#include "json/write.h"
#include "kit/listening_thread.h"
#include "kit/loopback_tls.h"

namespace dravik_zozo_derez::testsupport {
namespace {

namespace fs = std::filesystem;
using dravik_qes_core::json::Value;

// Compared with the whole header, so a client that reports another version is a violation until
// this string changes too.
constexpr const char* kUserAgent = "dravik-zavi-ruzed/0.3.13";

// One permitted method and path, with what a request to it must and may carry; check() reports
// departures from it.
struct Rule {
  const char* method;
  const char* path;
  bool authorised;
  std::vector<std::string> required;  // body keys that must be present
  std::vector<std::string> optional;  // body keys that may be present
  bool has_body;
  bool step_up_header;  // X-Step-Up-Token may be sent
};

const std::vector<Rule>& rules() {
  // Columns in order: method, path, bearer token needed, required keys, optional keys, JSON body
  // expected, step-up header allowed. The refresh row, for example, demands a body with
  // refresh_token alone and no Authorization header.
  static const std::vector<Rule> table = {
      {"POST", "/api/v2/auth/login", false, {"email", "password", "remember_device"}, {"device_token"}, true, false},
      {"POST", "/api/v2/auth/refresh", false, {"refresh_token"}, {}, true, false},
      {"POST", "/api/v2/auth/logout", false, {"refresh_token", "device_token"}, {}, true, false},
      {"GET", "/api/v2/auth/me", true, {}, {}, false, false},
      {"POST", "/api/v2/auth/rfc3161", true, {"hash"}, {}, true, false},
      {"PATCH", "/api/v2/users/me/preferences", true, {"marketing_consent"}, {}, true, false},
      {"POST", "/api/v2/auth/step-up/init", true, {"method"}, {}, true, false},
      {"POST", "/api/v2/auth/step-up/verify", true, {"method", "code"}, {}, true, false},
      {"POST", "/api/v2/auth/device/status", true, {"device_token"}, {}, true, false},
      {"POST", "/api/v2/auth/device/revoke", true, {"device_token"}, {}, true, false},
      {"GET", "/api/v2/auth/security-preferences", true, {}, {}, false, false},
      {"PATCH", "/api/v2/auth/security-preferences", true, {"desktop_session_days"}, {}, true, true},
      {"POST", "/api/v2/setup/complete", true, {}, {}, false, false},
      {"POST", "/api/v2/auth/register", false, {"email", "password", "first_name", "last_name", "phone"}, {}, true, false},
      {"POST", "/api/v2/auth/register/change-phone", false, {"challenge_token", "phone"}, {}, true, false},
      {"POST", "/api/v2/auth/2fa/init", false, {"challenge_token", "method"}, {}, true, false},
      {"POST", "/api/v2/auth/2fa/verify", false, {"challenge_token", "method", "otp"}, {}, true, false},
  };
  return table;
}

constexpr std::string_view kOrganizations = "/api/client/organizations";
constexpr std::string_view kRfc3161 = "/api/v2/auth/rfc3161";

// The organisation API: its paths carry ids, so they are told by their prefix.
bool is_organization_path(const std::string& path) {
  // The added slash keeps out a path that merely begins with the same letters, such as
  // /api/client/organizationsx.
  return path == kOrganizations || path.starts_with(std::string(kOrganizations) + "/");
}

const Rule* rule_for(const std::string& method, const std::string& path) {
  for (const auto& r : rules()) {
    // Both must match, so a known path with the wrong method finds no rule: GET on the login path
    // is reported as no endpoint.
    if (r.path == path && r.method == method) return &r;
  }
  return nullptr;
}

// Expects `name` in lower case, as handle() stores it. An absent header and an empty one look the
// same here, so the checks that care about presence use headers.count().
std::string header(const RecordedRequest& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? std::string() : it->second;
}

std::string dump(const Value& v) { return *dravik_qes_core::json::dump_compact(v); }

// A body that does not parse becomes an empty object, so the model sees missing fields and needs
// no error path of its own.
Value body_of(const RecordedRequest& r) {
  auto parsed = dravik_qes_core::json::parse_strict(r.body);
  return parsed ? *parsed : Value::object();
}

// A missing key and a value that is not a string both read as an empty string, which callers then
// look up or compare like any other text.
std::string text_field(const Value& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void reply(httplib::Response& res, int status, const Value& body) {
  res.status = status;
  res.set_content(dump(body), "application/json");
}

void error_reply(httplib::Response& res, int status, const char* code) {
  Value body = Value::object();
  body["error"] = code;
  reply(res, status, body);
}

}  // namespace

ProductServer::ProductServer() {
  dir_ = fs::temp_directory_path() / ("dravik-product-" + std::to_string(::getpid()) + "-" +
                                      std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  fs::create_directories(dir_);
  auto tls = dravik_test::make_loopback_tls();
  ca_file_ = (dir_ / "ca.pem").string();
  dravik_test::write_pem(ca_file_, tls.ca_pem);
  auto cert = dravik_test::parse(tls.server.der);
  server_ = std::make_unique<httplib::SSLServer>(cert.get(), tls.server.key.get());
  // One handler takes any path for these five methods, so a wrong request reaches check() and is
  // recorded instead of being turned away by httplib's routing.
  auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_->Get(".*", h);
  server_->Post(".*", h);
  server_->Patch(".*", h);
  server_->Put(".*", h);
  server_->Delete(".*", h);
  // The system picks a free port. It is known before the listening thread starts, so origin() is
  // complete as soon as the constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("product server: no port on 127.0.0.1");
  thread_ = dravik_test::listening_thread(*server_);
}

ProductServer::~ProductServer() {
  {
    // The flag and the wake-up come before stop() and join(): a handler still waiting in
    // wait_for_teardown() would keep the server from finishing, and the join would hang. Setting
    // the flag under the lock means a handler about to wait cannot miss it.
    std::lock_guard lock(mutex_);
    tearing_down_ = true;
  }
  teardown_cv_.notify_all();
  server_->stop();
  thread_.join();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string ProductServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

void ProductServer::add_account(ModelAccount account) {
  std::lock_guard lock(mutex_);
  std::string email = account.email;
  // Adding an account with an email that is already there replaces the earlier one.
  accounts_[email] = std::move(account);
}

// Callers hold mutex_, which guards counter_. The one counter serves all prefixes, so tokens of
// different kinds differ too: at-1x7Q may be followed by rt-2x7Q.
std::string ProductServer::fresh(const char* prefix) { return std::string(prefix) + std::to_string(++counter_) + "x7Q"; }

std::string ProductServer::issue_access_token(const std::string& email) {
  std::lock_guard lock(mutex_);
  auto t = fresh("at-");
  access_tokens_[t] = Token{email};
  return t;
}

std::string ProductServer::issue_refresh_token(const std::string& email) {
  std::lock_guard lock(mutex_);
  auto t = fresh("rt-");
  refresh_tokens_[t] = Token{email};
  return t;
}

std::string ProductServer::issue_device_token(const std::string& email) {
  std::lock_guard lock(mutex_);
  auto t = fresh("dt-");
  device_tokens_[t] = Token{email};
  return t;
}

void ProductServer::expire_access_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  // The entry stays and is only marked; account_of_bearer() then treats it like an unknown token,
  // which the model answers with 401 SESSION_EXPIRED.
  access_tokens_[token].valid = false;
}

void ProductServer::revoke_refresh_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  refresh_tokens_[token].valid = false;
}

void ProductServer::script(const std::string& path, ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  // Answers for a path are used once each, in the order they were added; when the queue is empty,
  // the model answers again. The key is the path alone, so any method takes the next answer.
  scripts_[path].push_back(std::move(answer));
}

// `f` runs with mutex_ held, so no request is recorded or answered by the model until it returns;
// this gives it a consistent view of the mobile model.
void ProductServer::with_mobile(const std::function<void(MobileApi&)>& f) {
  std::lock_guard lock(mutex_);
  f(mobile_);
}

std::vector<RecordedRequest> ProductServer::requests() const {
  // Returns a copy made under the lock, which stays unchanged while further requests arrive.
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> ProductServer::requests_to(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(out),
               [&](const RecordedRequest& r) { return r.path == path; });
  return out;
}

std::vector<std::string> ProductServer::violations() const {
  std::lock_guard lock(mutex_);
  return violations_;
}

void ProductServer::violation(const std::string& what) {
  // Callers hold mutex_. The text is kept in either case, so a test that turns fail_on_violation_
  // off can still look at violations() itself.
  violations_.push_back(what);
  if (fail_on_violation_) ADD_FAILURE() << "product server: forbidden request: " << what;
}

// Applies one of three contracts: mobile paths, organisation paths, or the rule table for the
// rest. It only reports, so handle() still answers a request that broke the contract, and one
// request can add several violations.
void ProductServer::check(const RecordedRequest& r) {
  if (r.path.starts_with(kMobileBase)) {
    if (header(r, "user-agent") != kUserAgent) violation(r.path + ": user agent \"" + header(r, "user-agent") + "\"");
    const std::string auth = header(r, "authorization");
    // "Bearer " is seven characters long, so a size of 7 is the scheme with no token behind it.
    if (!auth.starts_with("Bearer ") || auth.size() == 7) violation(r.path + ": no bearer token");
    // target is what the client sent, while path is decoded and has no query, so a query string or
    // a percent-encoded character makes the two differ.
    if (r.target != r.path) violation(r.target + ": a query string or a changed path");
    for (const auto& bad : mobile_.check(r.method, r.path, r.body, header(r, "content-type"))) violation(bad);
    return;
  }
  if (is_organization_path(r.path)) {
    if (header(r, "user-agent") != kUserAgent) violation(r.path + ": user agent \"" + header(r, "user-agent") + "\"");
    const std::string auth = header(r, "authorization");
    if (!auth.starts_with("Bearer ") || auth.size() == 7) violation(r.path + ": no bearer token");
    // Looks for a query only, not for any difference between target and path, because ids in these
    // paths may be percent-encoded: an organisation name with a space makes the two differ
    // rightfully.
    if (r.target.find('?') != std::string::npos) violation(r.target + ": a query string");
    const bool list = r.path == kOrganizations;
    // The header belongs on each organisation path except the list. Both sides are equal exactly
    // in the wrong cases: the list with the header (true, true) or another path without it (false,
    // false).
    if (list == (r.headers.count("x-workspace-id") != 0)) violation(r.path + ": X-Workspace-Id sent or missing");
    const bool post = r.method == "POST";
    // Only POST carries a body here. A POST with an empty body gives true != false and is
    // reported, and so is a GET with a body, as false != true.
    if (post != !r.body.empty()) violation(r.path + ": a body where none belongs, or none where one does");
    if (post && header(r, "content-type") != "application/json") violation(r.path + ": content type");
    return;
  }
  const Rule* rule = rule_for(r.method, r.path);
  // Without a rule there is nothing to compare the headers and body with, so the check ends here.
  if (!rule) return violation(r.method + " " + r.target + " is no endpoint of the account API");
  if (r.target != r.path) violation(r.target + ": a query string or a changed path");
  if (header(r, "user-agent") != kUserAgent) violation(r.path + ": user agent \"" + header(r, "user-agent") + "\"");
  const std::string auth = header(r, "authorization");
  if (rule->authorised) {
    if (!auth.starts_with("Bearer ") || auth.size() == 7) violation(r.path + ": no bearer token");
  } else if (r.headers.count("authorization")) {
    violation(r.path + ": Authorization on an endpoint that takes no access token");
  }
  // The token is reported wherever the rule does not allow it; sending none is no violation even
  // where it is allowed, since the model decides when it is needed.
  if (r.headers.count("x-step-up-token") && !rule->step_up_header) violation(r.path + ": X-Step-Up-Token");
  if (!rule->has_body) {
    if (!r.body.empty()) violation(r.path + ": a body");
    if (r.headers.count("content-type")) violation(r.path + ": a content type without a body");
    return;
  }
  if (header(r, "content-type") != "application/json") violation(r.path + ": content type " + header(r, "content-type"));
  auto parsed = dravik_qes_core::json::parse_strict(r.body);
  if (!parsed || !parsed->is_object()) return violation(r.path + ": the body is no JSON object");
  // Writing the parsed value again must give the same bytes, so extra whitespace, as in {"hash":
  // "ab"}, is reported although it parses.
  if (dump(*parsed) != r.body) violation(r.path + ": the body is not one compact JSON object");
  for (const auto& key : rule->required) {
    if (!parsed->contains(key)) violation(r.path + ": body key " + key + " missing");
  }
  for (const auto& [key, value] : parsed->items()) {
    bool known = std::find(rule->required.begin(), rule->required.end(), key) != rule->required.end() ||
                 std::find(rule->optional.begin(), rule->optional.end(), key) != rule->optional.end();
    if (!known) violation(r.path + ": body key " + key + " not allowed");
  }
}

void ProductServer::handle(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest r;
  r.method = req.method;
  r.target = req.target;
  r.path = req.path;
  r.body = req.body;
  for (const auto& [name, value] : req.headers) {
    std::string lower = name;
    // HTTP header names ignore case, so storing them in lower case lets the checks use one
    // spelling. The unsigned char parameter matters because std::tolower is undefined for negative
    // values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // httplib adds these itself.
    if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" || lower == "local_port") continue;
    r.headers[lower] = value;
  }
  std::optional<ScriptedAnswer> scripted;
  {
    // Recording, checking and taking the script happen under one lock, so two requests at once on
    // the same path get different scripts. The lock ends before any answer is sent, because a
    // scripted answer may wait.
    std::lock_guard lock(mutex_);
    requests_.push_back(r);
    check(r);
    auto it = scripts_.find(r.path);
    if (it != scripts_.end() && !it->second.empty()) {
      scripted = std::move(it->second.front());
      it->second.pop_front();
    }
  }
  if (r.path == kRfc3161) {
    // The proxy takes no request from a caller it cannot identify, scripted or not.
    std::function<std::string(const std::string&)> source;
    {
      std::lock_guard lock(mutex_);
      // Any script for this request has been taken from the queue by now, so a refusal here uses
      // it up.
      if (!account_of_bearer(r)) return error_reply(res, 401, "SESSION_EXPIRED");
      // Copied so that the callback can run after the lock is released; a slow one then does not
      // hold up other requests.
      source = rfc3161_source_;
    }
    if (scripted) return answer_scripted(std::move(*scripted), res);
    auto parsed = dravik_qes_core::json::parse_strict(r.body);
    // No callback set, a body that is not a JSON object and a missing hash all give the same 503.
    if (!source || !parsed || !parsed->is_object() || !parsed->contains("hash")) {
      return error_reply(res, 503, "TSA_UNAVAILABLE");
    }
    Value out = Value::object();
    out["data"] = Value::object();
    out["data"]["timestamp_token_base64"] = source(text_field(*parsed, "hash"));
    return reply(res, 200, out);
  }
  // Has to come before the lock below: a stalling script waits in wait_for_teardown(), which takes
  // mutex_ itself.
  if (scripted) return answer_scripted(std::move(*scripted), res);
  // Held until the model's answer is complete, since the model reads and changes the token,
  // account and invitation maps and calls fresh().
  std::lock_guard lock(mutex_);
  if (r.path.starts_with(kMobileBase)) {
    const ModelAccount* a = account_of_bearer(r);
    // A missing, unknown or expired token is passed on as nullopt, so the mobile model decides how
    // to answer it.
    auto out = mobile_.answer(r.method, r.path, r.body, a ? std::optional<std::string>(a->email) : std::nullopt);
    res.status = out.status;
    res.set_content(out.body, "application/json");
    return;
  }
  answer_from_model(r, res);
}

void ProductServer::set_rfc3161_source(std::function<std::string(const std::string&)> source) {
  std::lock_guard lock(mutex_);
  rfc3161_source_ = std::move(source);
}

void ProductServer::wait_for_teardown() {
  std::unique_lock lock(mutex_);
  // The wait releases mutex_ while it sleeps, so other handlers and the destructor can take it.
  // The predicate guards against spurious wake-ups and returns at once when teardown has already
  // begun.
  teardown_cv_.wait(lock, [this] { return tearing_down_; });
}

// Must be called without mutex_, as two of its modes wait for teardown.
void ProductServer::answer_scripted(ScriptedAnswer answer, httplib::Response& res) {
  using Mode = ScriptedAnswer::Mode;
  res.status = answer.status;
  switch (answer.mode) {
    case Mode::Whole:
      res.set_content(answer.body, answer.content_type.c_str());
      return;
    case Mode::SilentBeforeStatus:
      // httplib sends the response after the handler returns, so until teardown the client gets
      // not even a status line.
      wait_for_teardown();
      res.status = 503;
      return;
    case Mode::StallMidBody:
    case Mode::DropMidBody: {
      // httplib calls the provider after this function has returned, so the body is kept alive by
      // shared ownership.
      auto body = std::make_shared<std::string>(std::move(answer.body));
      const bool stall = answer.mode == Mode::StallMidBody;
      // The full size is announced as the content length, so the client can tell that the half it
      // receives is incomplete.
      res.set_content_provider(body->size(), answer.content_type.c_str(),
                               [this, body, stall](size_t offset, size_t, httplib::DataSink& sink) {
                                 // For a body of 100 bytes the first call sends 50. The next call
                                 // comes with offset 50 and returns false, at once or after
                                 // teardown begins, which makes httplib give up the response and
                                 // close the connection.
                                 if (offset == 0) return sink.write(body->data(), body->size() / 2);
                                 if (stall) wait_for_teardown();
                                 return false;
                               });
      return;
    }
  }
}

// Callers hold mutex_. Gives null for a missing or malformed header, an unknown or expired token,
// or a token whose account does not exist. The pointer leads into accounts_, so it must not
// outlive the entry.
const ModelAccount* ProductServer::account_of_bearer(const RecordedRequest& r) {
  std::string auth = header(r, "authorization");
  if (!auth.starts_with("Bearer ")) return nullptr;
  auto it = access_tokens_.find(auth.substr(7));
  if (it == access_tokens_.end() || !it->second.valid) return nullptr;
  auto acc = accounts_.find(it->second.email);
  return acc == accounts_.end() ? nullptr : &acc->second;
}

// Callers hold mutex_. The tokens are registered before the text is returned, so the client can
// use them as soon as it has the answer.
std::string ProductServer::token_pair_json(const std::string& email, bool with_device) {
  Value out = Value::object();
  auto at = fresh("at-");
  auto rt = fresh("rt-");
  access_tokens_[at] = Token{email};
  refresh_tokens_[rt] = Token{email};
  out["access_token"] = at;
  out["refresh_token"] = rt;
  if (with_device) {
    auto dt = fresh("dt-");
    device_tokens_[dt] = Token{email};
    out["device_token"] = dt;
  }
  return dump(out);
}

// Endpoints that take no access token are handled first; those after the account_of_bearer() call
// may rely on a known account. Scripts, recording and contract checks are done by the time this
// runs.
void ProductServer::answer_from_model(const RecordedRequest& r, httplib::Response& res) {
  const Value body = body_of(r);
  const std::string& p = r.path;
  auto json = [&](int status, std::string text) {
    res.status = status;
    res.set_content(text, "application/json");
  };
  auto new_challenge = [&](const std::string& email, bool remember, bool registration) {
    auto token = fresh("ch-");
    // The challenge keeps what the later steps need but do not send again: the account, whether to
    // issue a device token, and whether it came from a registration.
    challenges_[token] = Challenge{email, remember, registration};
    return token;
  };

  if (p == "/api/v2/auth/login") {
    auto it = accounts_.find(text_field(body, "email"));
    // An unknown email and a wrong password get the same answer.
    if (it == accounts_.end() || it->second.password != text_field(body, "password")) return error_reply(res, 401, "INVALID_CREDENTIALS");
    const ModelAccount& a = it->second;
    bool remember = body.value("remember_device", false);
    auto device = body.find("device_token");
    // The count() test comes before operator[], which would otherwise insert an entry for an
    // unknown token.
    bool trusted_device = device != body.end() && device->is_string() && device_tokens_.count(device->get<std::string>()) &&
                          device_tokens_[device->get<std::string>()].valid;
    // The second factor is skipped for an account without methods or for a request with a valid
    // device token; these get their tokens at once.
    if (!a.methods.empty() && !trusted_device) {
      Value out = Value::object();
      out["challenge_token"] = new_challenge(a.email, remember, false);
      out["masked_phone"] = a.masked_phone;
      out["methods"] = a.methods;
      out["expires_at"] = challenge_expiry_;
      return reply(res, 200, out);
    }
    // token_pair_json() returns text, so it is parsed back into a value to which setup_required
    // can be added.
    auto pair = body_of(RecordedRequest{.body = token_pair_json(a.email, false)});
    pair.erase("device_token");
    if (a.setup_pending) pair["setup_required"] = true;
    return reply(res, 200, pair);
  }
  if (p == "/api/v2/auth/2fa/init" || p == "/api/v2/auth/2fa/verify") {
    auto ch = challenges_.find(text_field(body, "challenge_token"));
    if (ch == challenges_.end()) return error_reply(res, 410, "INVALID_CHALLENGE_TOKEN");
    const ModelAccount& a = accounts_[ch->second.email];
    if (p.ends_with("init")) {
      Value out = Value::object();
      out["masked_phone"] = a.masked_phone;
      out["retry_after_seconds"] = 60;
      return reply(res, 200, out);
    }
    // A wrong code leaves the challenge in place, so the client can try again with the same token;
    // the right code uses it up.
    if (text_field(body, "otp") != a.code) return error_reply(res, 401, "INVALID_CODE");
    // Read before the erase, which invalidates `ch`. `a` refers to the account map and stays
    // usable.
    bool remember = ch->second.remember_device;
    challenges_.erase(ch);
    return json(200, token_pair_json(a.email, remember));
  }
  if (p == "/api/v2/auth/refresh") {
    auto it = refresh_tokens_.find(text_field(body, "refresh_token"));
    if (it == refresh_tokens_.end() || !it->second.valid) return error_reply(res, 401, "INVALID_TOKEN");
    it->second.valid = false;  // refresh tokens rotate: each works once
    return json(200, token_pair_json(it->second.email, false));
  }
  if (p == "/api/v2/auth/logout") {
    auto it = refresh_tokens_.find(text_field(body, "refresh_token"));
    // An unknown refresh token is no error: the answer is 204 in either case.
    if (it != refresh_tokens_.end()) it->second.valid = false;
    res.status = 204;
    return;
  }
  if (p == "/api/v2/auth/register") {
    const std::string email = text_field(body, "email");
    if (accounts_.count(email)) return error_reply(res, 409, "EMAIL_ALREADY_EXISTS");
    ModelAccount a;
    a.email = email;
    a.password = text_field(body, "password");
    a.first_name = text_field(body, "first_name");
    a.last_name = text_field(body, "last_name");
    // Stays set until setup/complete clears it; meanwhile a login that needs no challenge reports
    // setup_required.
    a.setup_pending = true;
    accounts_[email] = a;
    Value out = Value::object();
    out["challenge_token"] = new_challenge(email, false, true);
    out["masked_phone"] = a.masked_phone;
    out["expires_at"] = challenge_expiry_;
    out["purpose"] = "register";
    return reply(res, 200, out);
  }
  if (p == "/api/v2/auth/register/change-phone") {
    auto ch = challenges_.find(text_field(body, "challenge_token"));
    // A challenge from a login is refused like an unknown one, since only a registration may
    // change its phone number.
    if (ch == challenges_.end() || !ch->second.registration) return error_reply(res, 410, "INVALID_CHALLENGE_TOKEN");
    // Copied before the erase. The old challenge token stops working and the new one below carries
    // the registration on.
    std::string email = ch->second.email;
    challenges_.erase(ch);
    Value out = Value::object();
    out["challenge_token"] = new_challenge(email, false, true);
    out["masked_phone"] = "+90 5** *** ** 00";
    return reply(res, 200, out);
  }

  // Everything below takes a valid access token.
  const ModelAccount* a = account_of_bearer(r);
  if (!a) return error_reply(res, 401, "SESSION_EXPIRED");
  if (is_organization_path(p)) return answer_organizations(r, *a, res);
  if (p == "/api/v2/auth/me") {
    Value out = Value::object();
    out["email"] = a->email;
    // A name that is not set is sent as JSON null, so the key is there either way.
    out["first_name"] = a->first_name ? Value(*a->first_name) : Value(nullptr);
    out["last_name"] = a->last_name ? Value(*a->last_name) : Value(nullptr);
    out["is_admin"] = a->is_admin;
    out["organizations"] = Value::array();
    for (const auto& name : a->organizations) {
      Value org = Value::object();
      org["id"] = "org-" + name;
      org["name"] = name;
      org["role"] = "MEMBER";
      out["organizations"].push_back(org);
    }
    return reply(res, 200, out);
  }
  if (p == "/api/v2/users/me/preferences") {
    res.status = 204;
    return;
  }
  if (p == "/api/v2/setup/complete") {
    // `a` points to a const account, so the change goes through the map.
    accounts_[a->email].setup_pending = false;
    return json(200, token_pair_json(a->email, false));
  }
  if (p == "/api/v2/auth/step-up/init") {
    Value out = Value::object();
    out["method"] = text_field(body, "method");
    // Only the phone method gets a masked number; for any other method the key is left out.
    if (text_field(body, "method") == "phone_otp") out["masked_phone"] = a->masked_phone;
    return reply(res, 200, out);
  }
  if (p == "/api/v2/auth/step-up/verify") {
    // The step-up check answers a wrong code with 400, whereas 2fa/verify uses 401 with the same
    // error code.
    if (text_field(body, "code") != a->code) return error_reply(res, 400, "INVALID_CODE");
    auto t = fresh("su-");
    step_up_tokens_[t] = Token{a->email};
    Value out = Value::object();
    out["step_up_token"] = t;
    return reply(res, 200, out);
  }
  if (p == "/api/v2/auth/device/status" || p == "/api/v2/auth/device/revoke") {
    auto it = device_tokens_.find(text_field(body, "device_token"));
    // A device token of another account counts as unknown, so it is reported as not trusted and
    // cannot be revoked from here.
    bool known = it != device_tokens_.end() && it->second.email == a->email;
    Value out = Value::object();
    if (p.ends_with("status")) {
      out["trusted"] = known && it->second.valid;
      // The id is the start of the token: dt-12x7Q gives dt-12x.
      if (known) out["device_id"] = it->first.substr(0, 6);
      return reply(res, 200, out);
    }
    // Read before the flag is cleared, so the first revocation answers true and a repeated one
    // false.
    out["revoked"] = known && it->second.valid;
    if (known) it->second.valid = false;
    return reply(res, 200, out);
  }
  if (p == "/api/v2/auth/security-preferences") {
    if (r.method == "PATCH") {
      // Lengthening the period needs a step-up token; a token that is sent is always checked.
      auto current = session_days_.find(a->email);
      // Seven days apply until the account has set a period of its own.
      const std::uint64_t now_days = current == session_days_.end() ? 7u : current->second;
      auto days = body.find("desktop_session_days");
      // With 7 days set, asking for 30 needs a step-up token, while 7 or 3 does not. A missing
      // value or one that is not an unsigned integer counts as lengthening, so without a token it
      // gets 403 and not the 422 below.
      const bool lengthens = days == body.end() || !days->is_number_unsigned() || days->get<std::uint64_t>() > now_days;
      if (!r.headers.count("x-step-up-token") && lengthens) return error_reply(res, 403, "STEP_UP_REQUIRED");
      if (r.headers.count("x-step-up-token")) {
        // The token must have been issued to this same account. Checking does not use it up, so it
        // can serve for further changes.
        auto su = step_up_tokens_.find(header(r, "x-step-up-token"));
        if (su == step_up_tokens_.end() || !su->second.valid || su->second.email != a->email) {
          return error_reply(res, 403, "STEP_UP_INVALID");
        }
      }
      // Accepts 1 to 365. The range is tested on 64 bits before the cast below, so a huge number
      // cannot wrap round to a valid one.
      if (days == body.end() || !days->is_number_unsigned() || days->get<std::uint64_t>() == 0 ||
          days->get<std::uint64_t>() > 365) {
        return error_reply(res, 422, "INVALID_SESSION_DAYS");
      }
      session_days_[a->email] = static_cast<std::uint32_t>(days->get<std::uint64_t>());
    }
    Value out = Value::object();
    auto d = session_days_.find(a->email);
    out["desktop_session_days"] = d == session_days_.end() ? 7u : d->second;
    out["trusted_device"] = nullptr;
    return reply(res, 200, out);
  }
  error_reply(res, 404, "NOT_FOUND");
}

// Organisations are "org-<name>" of the account's names; the account is their
// owner; invitations live in the model until revoked.
void ProductServer::answer_organizations(const RecordedRequest& r, const ModelAccount& a, httplib::Response& res) {
  const std::string& p = r.path;
  if (p == kOrganizations) {
    Value data = Value::array();
    for (const auto& name : a.organizations) {
      Value org = Value::object();
      org["id"] = "org-" + name;
      org["name"] = name;
      auto role = a.org_roles.find(name);
      // The account owns an organisation unless org_roles names another role for it.
      org["role"] = role == a.org_roles.end() ? "OWNER" : role->second;
      org["memberCount"] = 1;
      data.push_back(org);
    }
    Value out = Value::object();
    out["data"] = data;
    return reply(res, 200, out);
  }
  // "/api/client/organizations/<id>/<what>[/<invite id>]" as decoded by the server.
  std::string rest = p.substr(kOrganizations.size() + 1);
  std::string org_id;
  std::string what;
  for (const char* tail : {"/members", "/invites"}) {
    // Searching from the end lets an organisation name contain a slash. org-Acme/invites/inv-3x7Q
    // splits at 8 into org-Acme and invites/inv-3x7Q. The match must end the path or be followed
    // by a slash, so /invitesx does not count.
    auto at = rest.rfind(tail);
    if (at != std::string::npos && (at + std::strlen(tail) == rest.size() || rest[at + std::strlen(tail)] == '/')) {
      org_id = rest.substr(0, at);
      what = rest.substr(at + 1);
      break;
    }
  }
  const bool member = std::any_of(a.organizations.begin(), a.organizations.end(),
                                  [&](const std::string& n) { return "org-" + n == org_id; });
  // A path with neither tail leaves org_id empty, which matches no organisation and so ends here
  // too.
  if (!member) return error_reply(res, 404, "ORG_NOT_FOUND");
  // operator[] creates the list on first use. Coming after the membership test, it adds no entries
  // for unknown ids. The key is the organisation, so accounts that share one see the same
  // invitations.
  auto& invites = invites_[org_id];
  if (what == "members" && r.method == "GET") {
    Value user = Value::object();
    user["id"] = "u-" + a.email;
    user["email"] = a.email;
    user["first_name"] = a.first_name ? Value(*a.first_name) : Value(nullptr);
    user["last_name"] = a.last_name ? Value(*a.last_name) : Value(nullptr);
    Value m = Value::object();
    m["id"] = "m-" + a.email;
    m["role"] = "OWNER";
    m["user"] = user;
    Value out = Value::object();
    out["data"] = Value::array({m});
    return reply(res, 200, out);
  }
  auto invite_json = [](const Invite& i) {
    Value v = Value::object();
    v["id"] = i.id;
    v["email"] = i.email;
    v["role"] = "MEMBER";
    v["status"] = "PENDING";
    v["expires_at"] = "2026-12-24T06:00:00Z";
    return v;
  };
  if (what == "invites" && r.method == "GET") {
    Value data = Value::array();
    for (const auto& i : invites) data.push_back(invite_json(i));
    Value out = Value::object();
    out["data"] = data;
    return reply(res, 200, out);
  }
  if (what == "invites" && r.method == "POST") {
    const Value body = body_of(r);
    // A missing acknowledgement reads as false and is refused before anything is stored.
    if (body.value("acknowledged", false) != true) return error_reply(res, 400, "INVITE_ACK_REQUIRED");
    Invite made{fresh("inv-"), text_field(body, "email")};
    invites.push_back(made);
    Value out = Value::object();
    out["data"] = invite_json(made);
    return reply(res, 201, out);
  }
  if (what.starts_with("invites/") && r.method == "DELETE") {
    // "invites/" is eight characters long, so invites/inv-3x7Q leaves inv-3x7Q.
    const std::string id = what.substr(8);
    auto it = std::find_if(invites.begin(), invites.end(), [&](const Invite& i) { return i.id == id; });
    // A revoked invitation is gone from the list, so revoking it a second time gives 404.
    if (it == invites.end()) return error_reply(res, 404, "INVITE_NOT_FOUND");
    invites.erase(it);
    res.status = 204;
    return;
  }
  error_reply(res, 404, "NOT_FOUND");
}

}  // namespace dravik_zozo_derez::testsupport
