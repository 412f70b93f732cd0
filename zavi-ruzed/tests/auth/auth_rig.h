// Shared by the account-client suites: a runtime, the loopback product server and the
// account client pointed at it, and the forms an AuthError is checked by.
#pragma once

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "auth/client/http_auth_client.h"
#include "runtime/runtime.h"
#include "support/product_server.h"

namespace auth_test {

using namespace dravik_zozo_derez::auth::client;
using dravik_zozo_derez::testsupport::ModelAccount;
using dravik_zozo_derez::testsupport::ProductServer;
using dravik_zozo_derez::testsupport::RecordedRequest;
using dravik_zozo_derez::testsupport::ScriptedAnswer;

// Debug form, display form and Turkish text of an error, for one comparison.
struct ErrorForms {
  std::string debug;
  std::string display;
  std::string turkish;
  bool operator==(const ErrorForms&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const ErrorForms& f) {
  return os << f.debug << " / " << f.display << " / " << f.turkish;
}

inline ErrorForms forms(const AuthError& e) { return {auth_error_debug(e), auth_error_display(e), auth_error_message(e)}; }

inline constexpr const char* kNotVerified = "Giriş bilgileri doğrulanamadı.";
inline constexpr const char* kUnreachable = "Sunucuya ulaşılamadı. Bağlantınızı kontrol edin.";
inline constexpr const char* kSignInAgain = "Oturum süresi doldu. Lütfen tekrar giriş yapın.";
inline constexpr const char* kTooMany = "Çok fazla hatalı deneme yapıldı. Lütfen tekrar giriş yapın.";
inline constexpr const char* kSmsLimit = "SMS gönderim sınırına ulaşıldı. Lütfen bir süre sonra tekrar deneyin.";
inline constexpr const char* kWaitBriefly = "Yeni kod istemek için lütfen biraz bekleyin.";

class AuthRig {
 public:
  explicit AuthRig(std::chrono::milliseconds timeout = HttpAuthClient::kTimeout) {
    auto made = HttpAuthClient::create(rt_, ServerEndpoint{server.origin(), server.ca_file()}, timeout);
    if (!made) throw std::runtime_error(made.error());
    client = std::move(*made);
  }

  // Starts one operation; its result arrives through the future.
  template <class T>
  std::future<T> start(asio::awaitable<T> task) {
    auto p = std::make_shared<std::promise<T>>();
    auto f = p->get_future();
    asio::co_spawn(rt_.io(), std::move(task), [p](std::exception_ptr e, T v) {
      if (e) {
        p->set_exception(e);
      } else {
        p->set_value(std::move(v));
      }
    });
    return f;
  }

  // Runs one operation to its end. The wait bound only guards against a hang.
  template <class T>
  T run(asio::awaitable<T> task) {
    auto f = start(std::move(task));
    if (f.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      ADD_FAILURE() << "operation did not finish";
      std::abort();
    }
    return f.get();
  }

  dravik_zozo_derez::runtime::Runtime& runtime() { return rt_; }

  std::string last_body(const std::string& path) {
    auto seen = server.requests_to(path);
    return seen.empty() ? std::string() : seen.back().body;
  }

 private:
  dravik_zozo_derez::runtime::Runtime rt_{2};

 public:
  ProductServer server;
  std::unique_ptr<HttpAuthClient> client;
};

inline ScriptedAnswer answer(int status, std::string body) { return ScriptedAnswer{status, std::move(body)}; }

}  // namespace auth_test
