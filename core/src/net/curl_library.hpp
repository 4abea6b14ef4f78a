#pragma once
// libcurl, opened on first use instead of at program start: libcurl and the thirty-odd
// libraries it needs are loaded only by the runs that speak HTTP, so that the others (--version,
// --help, a configuration error, the gateway broker) start in a fraction of the time.

// The entry points are called through pointers: curl's type-checking macros do not apply.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <string>

namespace larkdesk::net {

/// The libcurl functions the HTTP client calls, with libcurl's own signatures.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_share_init) share_init;
  decltype(&::curl_share_setopt) share_setopt;
  decltype(&::curl_share_cleanup) share_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_free) free;
};

/// Opens libcurl and resolves its entry points on the first call (thread-safe; later calls
/// return the same answer). Nothing when libcurl or one of the functions cannot be found; the
/// reason is then in `curl_library_error()`.
const CurlLibrary* curl_library();
const std::string& curl_library_error();

}  // namespace larkdesk::net
