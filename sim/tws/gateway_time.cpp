/*
 * Converts between epoch seconds and the gateway's clock texts through the C library's time
 * functions. Local texts depend on the process-wide TZ setting, so set_gateway_zone has to run
 * before they are asked for; scenario loading does this ahead of reading executions. UTC texts do
 * not depend on it.
 */
#include "gateway_time.hpp"

#include <cstdlib>
#include <ctime>
#include <fstream>

namespace ibgw {

namespace {

std::string format(std::int64_t t, const char* pattern, bool local) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (local)
    localtime_r(&tt, &tm);
  else
    gmtime_r(&tt, &tm);
  char buf[96];
  std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  // strftime returns 0 when the text does not fit in `buf`, which gives an empty string here.
  return std::string(buf, n);
}

}  // namespace

bool set_gateway_zone(const std::string& zone) {
  // The C library quietly takes an unknown zone for UTC: look for it first.
  if (zone.empty() || zone.find("..") != std::string::npos ||
      !std::ifstream("/usr/share/zoneinfo/" + zone))
    return false;
  setenv("TZ", zone.c_str(), 1);
  tzset();
  return true;
}

std::string connection_time_now() {
  return format(epoch_seconds_now(), "%Y%m%d %H:%M:%S %Z", true);
}

std::optional<std::int64_t> parse_utc_time(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%Y%m%d-%H:%M:%S", &tm);
  // Requires the whole text to be used up: "20250415-19:38:30Z" stops at the Z and gives nothing.
  if (end == nullptr || *end != '\0') return std::nullopt;
  // timegm reads the fields as UTC; mktime would apply the local zone.
  return static_cast<std::int64_t>(timegm(&tm));
}

std::int64_t epoch_seconds_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::optional<std::string> execution_time_text(std::int64_t t, const std::string& form,
                                               const std::string& zone) {
  if (form == "utc") return format(t, "%Y%m%d-%H:%M:%S", false);
  if (form == "zone") return format(t, "%Y%m%d  %H:%M:%S ", true) + zone;
  if (form == "gateway") return format(t, "%Y%m%d  %H:%M:%S", true);
  return std::nullopt;
}

}  // namespace ibgw
