#include "net/curl_library.hpp"

#include <mutex>

#include "shared_library.hpp"

namespace larkdesk::net {
namespace {

struct Loaded {
  CurlLibrary api{};
  bool ok = false;
  std::string error;
};

template <typename F>
bool resolve(SharedLibrary& lib, const char* name, F& out) {
  void* symbol = lib.symbol(name);
  out = reinterpret_cast<F>(symbol);
  return symbol != nullptr;
}

Loaded load() {
  Loaded l;
  // A library that did not open has no symbols, and its error stays the reason.
  SharedLibrary lib = open_shared_library("libcurl.so.4", "libcurl");
  CurlLibrary& a = l.api;
  l.ok = resolve(lib, "curl_global_init", a.global_init) &&
         resolve(lib, "curl_easy_init", a.easy_init) &&
         resolve(lib, "curl_easy_setopt", a.easy_setopt) &&
         resolve(lib, "curl_easy_perform", a.easy_perform) &&
         resolve(lib, "curl_easy_getinfo", a.easy_getinfo) &&
         resolve(lib, "curl_easy_strerror", a.easy_strerror) &&
         resolve(lib, "curl_easy_cleanup", a.easy_cleanup) &&
         resolve(lib, "curl_share_init", a.share_init) &&
         resolve(lib, "curl_share_setopt", a.share_setopt) &&
         resolve(lib, "curl_share_cleanup", a.share_cleanup) &&
         resolve(lib, "curl_slist_append", a.slist_append) &&
         resolve(lib, "curl_slist_free_all", a.slist_free_all) && resolve(lib, "curl_url", a.url) &&
         resolve(lib, "curl_url_set", a.url_set) && resolve(lib, "curl_url_get", a.url_get) &&
         resolve(lib, "curl_url_cleanup", a.url_cleanup) && resolve(lib, "curl_free", a.free);
  if (!l.ok) l.error = lib.error;
  return l;
}

const Loaded& loaded() {
  static const Loaded l = load();
  return l;
}

}  // namespace

const CurlLibrary* curl_library() { return loaded().ok ? &loaded().api : nullptr; }

const std::string& curl_library_error() { return loaded().error; }

}  // namespace larkdesk::net
