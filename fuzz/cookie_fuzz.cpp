// The session's cookie jar on arbitrary "set-cookie" values; every line of the input is one
// header value.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dxtrade/auth.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  larkdesk::dxtrade::CookieJar jar;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    jar.merge_set_cookie(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  (void)jar.to_header_string();
  if (jar.names().size() != jar.size()) __builtin_trap();
  return 0;
}
