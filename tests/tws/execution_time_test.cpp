// Execution times in the forms TWS writes them, the gateway's zone told from its connection
// time, and the time of the executions filter.
#include "tws/execution_time.hpp"

#include <date/date.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace larkdesk::tws {
namespace {

using namespace std::chrono_literals;
using std::chrono::minutes;
using std::chrono::sys_seconds;

// Expected times are built with calendar arithmetic, apart from the parser under test. The parts
// are simply added, with no range check: an hour of 24 would give midnight of the next day.
sys_seconds utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return date::sys_days(date::year(y) / mo / d) + std::chrono::hours(h) + minutes(mi) +
         std::chrono::seconds(s);
}

TEST(ExecutionTime, ReadsEachFormTwsWrites) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<minutes> gateway;
    sys_seconds want;
  };
  // The gateway's offset is local time minus UTC, so it is subtracted to get UTC: 15:38:31 at -240
  // minutes is 19:38:31, and 01:08:31 on the 16th at 330 minutes is 19:38:31 on the 15th. For the
  // skipped hour, the clocks jump at 02:00 EST, which is 07:00 UTC, and that instant is the
  // expected result.
  const Case cases[] = {
      {"UTC", "20250415-19:38:31", std::nullopt, utc(2025, 4, 15, 19, 38, 31)},
      {"UTC ignores the gateway's zone", "20250415-19:38:31", -240min,
       utc(2025, 4, 15, 19, 38, 31)},
      {"named zone in summer time", "20250415  15:38:31 America/New_York", std::nullopt,
       utc(2025, 4, 15, 19, 38, 31)},
      {"named zone in winter time", "20250115  15:38:31 US/Eastern", std::nullopt,
       utc(2025, 1, 15, 20, 38, 31)},
      {"named zone, one space", "20250415 21:38:31 Europe/Berlin", std::nullopt,
       utc(2025, 4, 15, 19, 38, 31)},
      {"named zone across midnight", "20250416  04:38:31 Asia/Tokyo", std::nullopt,
       utc(2025, 4, 15, 19, 38, 31)},
      {"gateway's zone", "20250415  15:38:31", -240min, utc(2025, 4, 15, 19, 38, 31)},
      {"gateway's zone east of UTC", "20250416  01:08:31", 330min, utc(2025, 4, 15, 19, 38, 31)},
      {"leap day", "20240229-00:00:00", std::nullopt, utc(2024, 2, 29, 0, 0, 0)},
      // 02:30 does not exist on the morning clocks go forward: the earlier reading counts.
      {"skipped hour", "20250309  02:30:00 America/New_York", std::nullopt,
       utc(2025, 3, 9, 7, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = parse_execution_time(c.text, c.gateway);
    // The result is dereferenced below, so a failed parse has to end the test here and print its
    // reason.
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_EQ(*t, c.want);
  }
}

TEST(ExecutionTime, UnreadableTimesNameTheText) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<minutes> gateway;
    std::string error;
  };
  // All texts of the wrong form share this ending, and only the quoted text in front differs. A
  // change to the parser's wording has to be made here too.
  const std::string form =
      " is not in a form TWS writes (yyyymmdd-hh:mm:ss in UTC, or yyyymmdd  hh:mm:ss with or "
      "without a time-zone name)";
  // The cases of a wrong form pass a known gateway offset, so their refusal can't come from a
  // missing zone. In the case with a zone name of spaces, the first of the two trailing spaces
  // separates and the second is taken as the name, hence the quoted " ".
  const Case cases[] = {
      {"empty", "", -240min, "execution time \"\"" + form},
      {"epoch seconds", "1744745911", -240min, "execution time \"1744745911\"" + form},
      {"ISO form", "2025-04-15T19:38:31Z", -240min,
       "execution time \"2025-04-15T19:38:31Z\"" + form},
      {"no such day", "20250230-10:00:00", -240min, "execution time \"20250230-10:00:00\"" + form},
      {"hour 24", "20250415-24:00:00", -240min, "execution time \"20250415-24:00:00\"" + form},
      {"leap second", "20250415-23:59:60", -240min, "execution time \"20250415-23:59:60\"" + form},
      {"UTC form with a zone", "20250415-19:38:31 UTC", -240min,
       "execution time \"20250415-19:38:31 UTC\"" + form},
      {"three spaces", "20250415   19:38:31", -240min,
       "execution time \"20250415   19:38:31\"" + form},
      {"no seconds", "20250415  19:38", -240min, "execution time \"20250415  19:38\"" + form},
      {"sign in a number", "2025041+  19:38:31", -240min,
       "execution time \"2025041+  19:38:31\"" + form},
      {"unknown zone", "20250415  19:38:31 Mars/Olympus", std::nullopt,
       "execution time \"20250415  19:38:31 Mars/Olympus\" names the time zone \"Mars/Olympus\", "
       "which the time-zone database does not know"},
      {"zone name of spaces", "20250415  19:38:31  ", std::nullopt,
       "execution time \"20250415  19:38:31  \" names the time zone \" \", which the time-zone "
       "database does not know"},
      {"abbreviation with no zone of its own", "20250415  19:38:31 EDT", std::nullopt,
       "execution time \"20250415  19:38:31 EDT\" names the time zone \"EDT\", which the "
       "time-zone database does not know"},
      {"no zone and the gateway's unknown", "20250415  19:38:31", std::nullopt,
       "execution time \"20250415  19:38:31\" names no time zone, and the gateway's zone could "
       "not be told from its connection time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = parse_execution_time(c.text, c.gateway);
    ASSERT_FALSE(t);
    // The whole message is compared, so the offending text must appear in it unchanged, inner
    // spaces included.
    EXPECT_EQ(t.error().text(), c.error);
  }
}

// Every prefix of a valid time, and every byte replaced by junk, reads or fails cleanly.
TEST(ExecutionTime, TruncationAndByteSweep) {
  // One text for each form: UTC, a named zone, and local time without a zone. The offset of 0
  // passed below lets the last form get past the check for an unknown gateway zone.
  const std::string texts[] = {"20250415-19:38:31", "20250415  15:38:31 America/New_York",
                               "20250415  15:38:31"};
  for (const std::string& text : texts) {
    // The lengths run from 0, the empty text, to one short of the full text.
    for (std::size_t n = 0; n < text.size(); ++n)
      (void)parse_execution_time(text.substr(0, n), 0min);
    // The results are discarded because some changed texts are still valid times: a '9' in the
    // last place of the first text gives 19:38:39. The sweep therefore fails only if a call
    // crashes or throws.
    for (std::size_t i = 0; i < text.size(); ++i)
      for (char junk : {'\0', ' ', '-', ':', '9', 'x', '\xff'}) {
        // A fresh copy for each replacement keeps every other byte as it was, so exactly one
        // position is tested at a time.
        std::string bad = text;
        bad[i] = junk;
        (void)parse_execution_time(bad, 0min);
      }
  }
}

TEST(ExecutionTime, GatewayOffsetFromTheConnectionTime) {
  struct Case {
    const char* name;
    std::string connection_time;
    std::optional<minutes> want;
  };
  // The client receives the greeting at 19:38:30 UTC.
  const auto received = utc(2025, 4, 15, 19, 38, 30) + 250ms;
  // The offset comes from the difference between the two clocks and not from the zone's name:
  // 20:38:31 against 19:38:30 gives 60 minutes even though the name says Greenwich Mean Time.
  // Small clock errors must not show in it: 15:42:00 is 236.5 minutes behind, yet -240 is
  // expected. A difference of a whole day fits no time zone, so there is no offset.
  const Case cases[] = {
      {"New York in summer, abbreviation", "20250415 15:38:30 EDT", -240min},
      {"a long zone name", "20250415 20:38:31 Greenwich Mean Time", 60min},
      {"India, half an hour", "20250416 01:08:29 India Standard Time", 330min},
      {"Nepal, a quarter", "20250416 01:23:30 NPT", 345min},
      {"UTC without a name", "20250415 19:38:30", 0min},
      {"a clock minutes off", "20250415 15:42:00 EDT", -240min},
      {"a day off", "20250414 19:38:30 EST", std::nullopt},
      {"a year off", "20240415 15:38:30 EST", std::nullopt},
      {"not a time", "April 15 2025", std::nullopt},
      {"empty", "", std::nullopt},
      {"no space before the name", "20250415 15:38:30EDT", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides are optional, so a case that expects no offset fails if any number comes back, 0
    // included.
    EXPECT_EQ(gateway_utc_offset(c.connection_time, received), c.want);
  }
}

TEST(ExecutionTime, FilterTimeIsUtc) {
  // The hour keeps its leading zero, and the dash between date and time marks the form that
  // parse_execution_time reads as UTC.
  EXPECT_EQ(execution_filter_time(utc(2025, 4, 15, 4, 0, 0)), "20250415-04:00:00");
  EXPECT_EQ(execution_filter_time(utc(1999, 12, 31, 23, 59, 59)), "19991231-23:59:59");
}

}  // namespace
}  // namespace larkdesk::tws
