#include "net/curl_library.hpp"

#include <dlfcn.h>

#include <mutex>

namespace larkdesk::net {
namespace {

struct Loaded {
  CurlLibrary api{};
  bool ok = false;
  std::string error;
};

template <typename F>
bool resolve(void* handle, const char* name, F& out, std::string& error) {
  void* symbol = ::dlsym(handle, name);
  if (!symbol) {
    error = std::string("libcurl has no ") + name;
    return false;
  }
  out = reinterpret_cast<F>(symbol);
  return true;
}

Loaded load() {
  Loaded l;
  void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    l.error = std::string("cannot load libcurl: ") + (why ? why : "unknown reason");
    return l;
  }
  // The handle stays open for the life of the process.
  CurlLibrary& a = l.api;
  std::string& e = l.error;
  l.ok = resolve(handle, "curl_global_init", a.global_init, e) &&
         resolve(handle, "curl_easy_init", a.easy_init, e) &&
         resolve(handle, "curl_easy_setopt", a.easy_setopt, e) &&
         resolve(handle, "curl_easy_perform", a.easy_perform, e) &&
         resolve(handle, "curl_easy_getinfo", a.easy_getinfo, e) &&
         resolve(handle, "curl_easy_strerror", a.easy_strerror, e) &&
         resolve(handle, "curl_easy_cleanup", a.easy_cleanup, e) &&
         resolve(handle, "curl_share_init", a.share_init, e) &&
         resolve(handle, "curl_share_setopt", a.share_setopt, e) &&
         resolve(handle, "curl_share_cleanup", a.share_cleanup, e) &&
         resolve(handle, "curl_slist_append", a.slist_append, e) &&
         resolve(handle, "curl_slist_free_all", a.slist_free_all, e) &&
         resolve(handle, "curl_url", a.url, e) && resolve(handle, "curl_url_set", a.url_set, e) &&
         resolve(handle, "curl_url_get", a.url_get, e) &&
         resolve(handle, "curl_url_cleanup", a.url_cleanup, e) &&
         resolve(handle, "curl_free", a.free, e);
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
