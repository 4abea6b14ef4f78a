/*
 * Pairs each libcurl symbol name with its member's address: url gives {"curl_url", &url}.
 */
#include "curl_library.hpp"

namespace larkdesk::net {

std::vector<LibraryFunction> CurlLibrary::bindings() {
  return {
#define LARKDESK_CURL_BINDING(name) {"curl_" #name, &name},
      LARKDESK_CURL_FUNCTIONS(LARKDESK_CURL_BINDING)
#undef LARKDESK_CURL_BINDING
  };
}

}  // namespace larkdesk::net
