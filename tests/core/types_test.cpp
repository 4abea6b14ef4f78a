#include "types.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace larkdesk {
namespace {

TEST(EpochMsToIso, FormatsUtcSeconds) {
  struct Case {
    std::int64_t ms;
    const char* want;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1700000000123, "2023-11-14T22:13:20Z"},
      {999, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {-1000, "1969-12-31T23:59:59Z"},
      {-1001, "1969-12-31T23:59:58Z"},
      {253402300799999, "9999-12-31T23:59:59Z"},
      {971890963199999, "32767-12-31T23:59:59Z"},
      {971890963200000, ""},
      {-1096193779200000, "-32767-01-01T00:00:00Z"},
      {-1096193779200001, ""},
      {std::numeric_limits<std::int64_t>::max(), ""},
      {std::numeric_limits<std::int64_t>::min(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(epoch_ms_to_iso(c.ms), c.want);
  }
}

TEST(ShortLocateStatus, DisplaysValueName) {
  EXPECT_STREQ(to_string(ShortLocateStatus::Pending), "Pending");
  EXPECT_STREQ(to_string(ShortLocateStatus::Quoted), "Quoted");
  EXPECT_STREQ(to_string(ShortLocateStatus::Failed), "Failed");
}

}  // namespace
}  // namespace larkdesk
