#include "net/connect_failure.h"

#include <string>

#include <curl/curl.h>

namespace dravik_qes_core::net {

bool is_connect_failure(const SendError& error) {
  // The client words a transport failure as "net: " and libcurl's own text for its code.
  static const std::string kConnect = std::string("net: ") + curl_easy_strerror(CURLE_COULDNT_CONNECT);
  return error.kind == SendFailure::Transport && error.message == kConnect;
}

}  // namespace dravik_qes_core::net
