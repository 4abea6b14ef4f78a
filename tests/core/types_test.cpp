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
      // Years below 1000 keep four digits, a negative year its sign; no year 0 is skipped.
      {-62167219200000, "0000-01-01T00:00:00Z"},
      {-62167219200001, "-0001-12-31T23:59:59Z"},
      {-62198755200000, "-0001-01-01T00:00:00Z"},
      {-62135596800000, "0001-01-01T00:00:00Z"},
      {-61851686400000, "0009-12-31T00:00:00Z"},
      {-30610224000001, "0999-12-31T23:59:59Z"},
      {-30610224000000, "1000-01-01T00:00:00Z"},
      {253402300800000, "10000-01-01T00:00:00Z"},
      {-93678332277000, "-0999-06-15T01:02:03Z"},
      {-93724128000000, "-1000-01-01T00:00:00Z"},
      {-1096193692800001, "-32767-01-01T23:59:59Z"},
      // Leap days and the century rules.
      {951827696789, "2000-02-29T12:34:56Z"},
      {951782400000, "2000-02-29T00:00:00Z"},
      {-2203891200000, "1900-03-01T00:00:00Z"},
      {4107542399999, "2100-02-28T23:59:59Z"},
      {-11670998400000, "1600-02-29T00:00:00Z"},
      // Whole days around the epoch.
      {-86400000, "1969-12-31T00:00:00Z"},
      {-86400001, "1969-12-30T23:59:59Z"},
      {86399999, "1970-01-01T23:59:59Z"},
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
