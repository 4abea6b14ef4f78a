#pragma once
// libcurl, opened on first use instead of at program start: libcurl and the thirty-odd
// libraries it needs are loaded only by the runs that speak HTTP.

// The entry points are called through pointers: curl's type-checking macros do not apply.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <string>
#include <vector>

#include "shared_library.hpp"

namespace larkdesk::net {

// The libcurl functions the HTTP client calls, by name without "curl_".
// clang-format off
#define LARKDESK_CURL_FUNCTIONS(X) \
  X(global_init) \
  X(easy_init) \
  X(easy_setopt) \
  X(easy_perform) \
  X(easy_getinfo) \
  X(easy_strerror) \
  X(easy_cleanup) \
  X(share_init) \
  X(share_setopt) \
  X(share_cleanup) \
  X(slist_append) \
  X(slist_free_all) \
  X(url) \
  X(url_set) \
  X(url_get) \
  X(url_cleanup) \
  X(free)
// clang-format on

/// The entry points, with libcurl's own signatures.
struct CurlLibrary {
  static constexpr const char* kSoname = "libcurl.so.4";
  static constexpr const char* kWhat = "libcurl";
#define LARKDESK_CURL_MEMBER(name) decltype(&::curl_##name) name;
  LARKDESK_CURL_FUNCTIONS(LARKDESK_CURL_MEMBER)
#undef LARKDESK_CURL_MEMBER
  std::vector<LibraryFunction> bindings();
};

/// Opens libcurl and resolves its entry points on the first call (thread-safe; later calls
/// return the same answer). Nothing when libcurl or one of the functions cannot be found; the
/// reason is then in `curl_library_error()`.
inline const CurlLibrary* curl_library() { return SharedLibrary<CurlLibrary>::functions(); }
inline const std::string& curl_library_error() { return SharedLibrary<CurlLibrary>::error(); }

}  // namespace larkdesk::net
