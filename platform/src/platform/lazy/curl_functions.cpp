// libcurl's functions used by this program, forwarded to the library loaded on first use.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <cstdarg>

#include "platform/lazy/forward.h"

namespace {

// The one argument after the option of curl_easy_setopt, curl_easy_getinfo and curl_share_setopt is a long,
// a pointer or a curl_off_t: each fills one 64-bit argument register, so it is carried as a pointer-sized
// word and handed on unchanged.
static_assert(sizeof(long) == sizeof(void*) && sizeof(curl_off_t) == sizeof(void*));

}  // namespace

// A parameter list of (void) goes with an argument list of (), because the second is pasted after
// the function pointer to form the call. Each failure value has to be of the function's own result
// type: CURLcode, CURLHcode, CURLSHcode and CURLUcode are separate enums. curl_easy_strerror falls
// back to a literal, so code that reports CURLE_FAILED_INIT still has text to print.
DRAVIK_FORWARD(Curl, CURLcode, curl_global_init, (long flags), (flags), CURLE_FAILED_INIT)
DRAVIK_FORWARD(Curl, CURL*, curl_easy_init, (void), (), nullptr)
DRAVIK_FORWARD_VOID(Curl, curl_easy_cleanup, (CURL * curl), (curl))
DRAVIK_FORWARD(Curl, CURLcode, curl_easy_perform, (CURL * curl), (curl), CURLE_FAILED_INIT)
DRAVIK_FORWARD(Curl, CURLHcode, curl_easy_header,
               (CURL * easy, const char* name, size_t index, unsigned int origin, int request,
                struct curl_header** hout),
               (easy, name, index, origin, request, hout), CURLHE_NOT_BUILT_IN)
DRAVIK_FORWARD(Curl, CURLcode, curl_easy_recv, (CURL * curl, void* buffer, size_t buflen, size_t* n),
               (curl, buffer, buflen, n), CURLE_FAILED_INIT)
DRAVIK_FORWARD(Curl, CURLcode, curl_easy_send, (CURL * curl, const void* buffer, size_t buflen, size_t* n),
               (curl, buffer, buflen, n), CURLE_FAILED_INIT)
DRAVIK_FORWARD(Curl, const char*, curl_easy_strerror, (CURLcode code), (code), "libcurl could not be loaded")
DRAVIK_FORWARD_VOID(Curl, curl_free, (void* p), (p))
DRAVIK_FORWARD(Curl, CURLSH*, curl_share_init, (void), (), nullptr)
DRAVIK_FORWARD(Curl, CURLSHcode, curl_share_cleanup, (CURLSH * share), (share), CURLSHE_NOT_BUILT_IN)
DRAVIK_FORWARD(Curl, struct curl_slist*, curl_slist_append, (struct curl_slist * list, const char* data),
               (list, data), nullptr)
DRAVIK_FORWARD_VOID(Curl, curl_slist_free_all, (struct curl_slist * list), (list))
DRAVIK_FORWARD(Curl, CURLU*, curl_url, (void), (), nullptr)
DRAVIK_FORWARD_VOID(Curl, curl_url_cleanup, (CURLU * handle), (handle))
DRAVIK_FORWARD(Curl, CURLUcode, curl_url_get, (CURLU * handle, CURLUPart what, char** part, unsigned int flags),
               (handle, what, part, flags), CURLUE_OUT_OF_MEMORY)
DRAVIK_FORWARD(Curl, CURLUcode, curl_url_set,
               (CURLU * handle, CURLUPart what, const char* part, unsigned int flags), (handle, what, part, flags),
               CURLUE_OUT_OF_MEMORY)

extern "C" CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  // Local to this function, so each forwarder remembers its own address. A failed lookup leaves
  // null here and the next call asks again; threads that race on the first call store the same
  // address.
  static std::atomic<void*> cache{nullptr};
  // The pointer type stays variadic, as the library's function is: a variadic function must be
  // called through a variadic type, since the calling convention may differ.
  auto f = dravik_platform::lazy::resolved<decltype(&curl_easy_setopt)>(dravik_platform::lazy::Library::Curl,
                                                                         "curl_easy_setopt", cache);
  if (f == nullptr) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  // Read as a word whatever the option takes. With a timeout of 30L, value holds the bits of 30,
  // and libcurl reads them back as the long 30.
  void* value = va_arg(ap, void*);
  va_end(ap);
  return f(curl, option, value);
}

// Same steps as curl_easy_setopt, but the argument here is the address of the caller's result,
// which libcurl fills in.
extern "C" CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  static std::atomic<void*> cache{nullptr};
  auto f = dravik_platform::lazy::resolved<decltype(&curl_easy_getinfo)>(dravik_platform::lazy::Library::Curl,
                                                                          "curl_easy_getinfo", cache);
  // The caller's result is left unwritten on this path, so the returned code must be checked
  // before the result is read.
  if (f == nullptr) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);
  va_end(ap);
  return f(curl, info, out);
}

extern "C" CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  static std::atomic<void*> cache{nullptr};
  auto f = dravik_platform::lazy::resolved<decltype(&curl_share_setopt)>(dravik_platform::lazy::Library::Curl,
                                                                          "curl_share_setopt", cache);
  // A CURLSHcode, the same answer curl_share_cleanup gives without the library.
  if (f == nullptr) return CURLSHE_NOT_BUILT_IN;
  va_list ap;
  va_start(ap, option);
  // The callbacks and the user pointer of a share travel as the same pointer-sized word.
  void* value = va_arg(ap, void*);
  va_end(ap);
  return f(share, option, value);
}
