/*
 * Checks the path from date text to a time range, and from instants back to text. parse_date
 * yields a calendar day or a reason; compute_range either wraps that reason in a message of its
 * own or turns the days into a first and last millisecond by New York's clock, and the format
 * functions print instants for the user. compute_range takes the current time and the local day as
 * arguments, so its expected numbers do not depend on when or where the tests run. Where a test
 * walks a table, SCOPED_TRACE names the row that failed.
 */
#include "history_range.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

namespace larkdesk::cli {
namespace {

using date::operator""_y;
using std::chrono::milliseconds;

// 2024-06-15T12:00:00.000Z
constexpr std::int64_t kNowMs = 1718452800000;
// This is 08:00 EDT, so kToday is the current day in New York as well as in UTC.
const SysMs kNow{milliseconds(kNowMs)};
const date::year_month_day kToday{2024_y, date::month(6), date::day(15)};

// Leading zeros are optional for month and day: 2024-3-5 is read as 5 March.
TEST(ParseDate, AcceptsCalendarDates) {
  struct Case {
    const char* text;
    int y;
    unsigned m, d;
  } cases[] = {{"2024-03-10", 2024, 3, 10},
               {"2024-02-29", 2024, 2, 29},
               {"1999-12-31", 1999, 12, 31},
               {"2024-3-5", 2024, 3, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = parse_date(c.text);
    // ASSERT leaves the whole test at the first row that does not parse, which keeps *d below from
    // reading a result that is not there.
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(*d, (date::year_month_day{date::year(c.y), date::month(c.m), date::day(c.d)}));
  }
}

// The reasons separate numbers that name no calendar day, text that ends too soon, characters that
// do not fit, and text left over after a complete date. The day takes at most two digits, so
// 2024-01-011 is read as 1 January with a 1 left over.
TEST(ParseDate, RejectsWithReason) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"2024-02-30", "input is out of range"},
      {"2023-02-29", "input is out of range"},
      {"2024-13-01", "input is out of range"},
      {"2024-00-10", "input is out of range"},
      {"2024-01-00", "input is out of range"},
      {"", "premature end of input"},
      {"2024", "premature end of input"},
      {"2024-01-", "premature end of input"},
      {"24-01-01", "input contains invalid characters"},
      {"2024/01/01", "input contains invalid characters"},
      {"today", "input contains invalid characters"},
      {" 2024-01-01", "input contains invalid characters"},
      {"2024-01-01 ", "trailing input"},
      {"2024-01-011", "trailing input"},
      {"2024-01-01T00:00", "trailing input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = parse_date(c.text);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), c.reason);
  }
}

// Both ends are inclusive, and a day ends one millisecond before the next New York midnight, not
// 24 hours after its start. 10 March runs from 1710046800000 to 1710129599999, which is 82800000
// ms or 23 hours; 3 November covers 90000000 ms or 25 hours.
TEST(ComputeRange, EasternCalendarDays) {
  struct Case {
    const char* name;
    std::optional<std::string> from, to;
    DateRange expected;
  } cases[] = {
      // Daylight saving starts on 10 March: midnight is EST, the day's end EDT.
      {"spring forward", "2024-03-10", "2024-03-10", {1710046800000, 1710129599999}},
      {"fall back", "2024-11-03", "2024-11-03", {1730606400000, 1730696399999}},
      {"summer day", "2024-07-04", "2024-07-04", {1720065600000, 1720151999999}},
      {"leap day", "2024-02-29", "2024-02-29", {1709182800000, 1709269199999}},
      {"no to: now", "2024-01-15", std::nullopt, {1705294800000, kNowMs}},
      // Today is 2024-06-15 (EDT): 04:00 UTC.
      {"no from: today", std::nullopt, std::nullopt, {1718424000000, kNowMs}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a to, the range ends at now itself and not at the end of the day. Without a from, it
    // starts at New York's midnight of kToday, 8 hours before kNow.
    auto r = compute_range(c.from, c.to, kToday, kNow);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.expected);
  }
}

// Without --from the range starts at New York's midnight of the local day, unless the local day
// is already later than New York's: then at New York's own day, never in the future.
TEST(ComputeRange, DefaultFromNeverStartsInTheFuture) {
  // These zones can put one instant on different calendar days. The order matters, because from_ms
  // is indexed by position in this list.
  const char* const zones[] = {"Asia/Tokyo", "UTC", "America/New_York", "America/Los_Angeles"};
  constexpr std::int64_t kDec17 = 1797483600000;  // 2026-12-17 00:00 EST
  constexpr std::int64_t kDec18 = 1797570000000;  // 2026-12-18 00:00 EST
  constexpr std::int64_t kMar9 = 1709960400000;   // 2024-03-09 00:00 EST
  constexpr std::int64_t kMar10 = 1710046800000;  // 2024-03-10 00:00 EST, the spring-forward day
  constexpr std::int64_t kNov3 = 1730606400000;   // 2024-11-03 00:00 EDT, the fall-back day
  // At 22:49 on 17 December in New York it is already the 18th in Tokyo and UTC; New York's
  // midnight of the 18th is still ahead, so the start stays at the 17th. At that midnight Los
  // Angeles has 21:00 on the 17th, and its earlier day is kept, which gives a range of 24 hours.
  struct Case {
    const char* name;
    std::int64_t now_ms;
    std::int64_t from_ms[4];  // local zone as in `zones`
  } cases[] = {
      {"22:49 in New York", 1797565778926, {kDec17, kDec17, kDec17, kDec17}},
      {"last millisecond of New York's day", 1797569999999, {kDec17, kDec17, kDec17, kDec17}},
      {"New York's midnight", 1797570000000, {kDec18, kDec18, kDec18, kDec17}},
      {"eve of spring forward", 1710045000000, {kMar9, kMar9, kMar9, kMar9}},
      {"spring-forward day", 1710048600000, {kMar10, kMar10, kMar10, kMar9}},
      {"evening of the fall-back day", 1730694600000, {kNov3, kNov3, kNov3, kNov3}},
  };
  for (const Case& c : cases) {
    const SysMs now{milliseconds(c.now_ms)};
    for (std::size_t z = 0; z < std::size(zones); ++z) {
      SCOPED_TRACE(std::string(c.name) + " in " + zones[z]);
      // Flooring the zone's wall-clock time to days drops the time of day and leaves the date that
      // a user there would see.
      date::year_month_day local_today(
          date::floor<date::days>(date::locate_zone(zones[z])->to_local(now)));
      auto r = compute_range(std::nullopt, std::nullopt, local_today, now);
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->from_ms, c.from_ms[z]);
      EXPECT_EQ(r->to_ms, c.now_ms);
    }
  }
}

// The message for from ends with a format hint and the one for to does not. With two bad dates the
// error is about from; a bad to is an error even when from is absent.
TEST(ComputeRange, ErrorMessages) {
  struct Case {
    const char* name;
    std::optional<std::string> from, to;
    std::string message;
  } cases[] = {
      {"bad from", "2024-02-30", "2024-03-01",
       "Invalid date '2024-02-30': input is out of range (expected YYYY-MM-DD)"},
      {"bad to", "2024-02-01", "2024-02-30", "Invalid date '2024-02-30': input is out of range"},
      {"bad from wins", "x", "y",
       "Invalid date 'x': input contains invalid characters (expected YYYY-MM-DD)"},
      {"bad to without from", std::nullopt, "2024-1-1x",
       "Invalid date '2024-1-1x': trailing input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = compute_range(c.from, c.to, kToday, kNow);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
  }
}

// Zones whose clocks change at midnight show the handling of skipped and repeated local times.
TEST(ComputeRange, SkippedOrRepeatedLocalTimes) {
  // Santiago: 2024-09-08 00:00 does not exist (clocks jump to 01:00).
  auto skipped = compute_range("2024-09-08", "2024-09-08", kToday, kNow, "America/Santiago");
  // A skipped midnight has no instant, so the call fails instead of moving to a neighbouring time.
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error(), "Failed to convert date '2024-09-08' to ET");

  // Havana: 2024-11-03 00:00 happens twice.
  auto repeated = compute_range("2024-11-03", std::nullopt, kToday, kNow, "America/Havana");
  // Two instants share this midnight, and the call fails without choosing one.
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error(), "Failed to convert date '2024-11-03' to ET");

  // Santiago: 2024-04-06 23:59:59 happens twice (24:00 goes back to 23:00): to falls back to now.
  auto to_repeated = compute_range("2024-04-06", "2024-04-06", kToday, kNow, "America/Santiago");
  // The end is treated less strictly than the start: an ambiguous one does not fail the call.
  ASSERT_TRUE(to_repeated) << to_repeated.error();
  EXPECT_EQ(to_repeated->to_ms, kNowMs);
}

TEST(FormatUtcBound, FractionOnlyWhenNotZero) {
  EXPECT_EQ(format_utc_bound(1710046800000), "2024-03-10 05:00:00 UTC");
  EXPECT_EQ(format_utc_bound(1710129599999), "2024-03-11 03:59:59.999 UTC");
  EXPECT_EQ(format_utc_bound(1709614799999), "2024-03-05 04:59:59.999 UTC");
  EXPECT_EQ(format_utc_bound(1), "1970-01-01 00:00:00.001 UTC");
  // The split into seconds and fraction rounds down, also before 1970: -1 ms is second -1 plus 999
  // ms.
  EXPECT_EQ(format_utc_bound(-1), "1969-12-31 23:59:59.999 UTC");
  // Values at the limits of the type give an empty string in place of a date.
  EXPECT_EQ(format_utc_bound(INT64_MAX), "");
  EXPECT_EQ(format_utc_bound(INT64_MIN), "");
}

TEST(FormatEastern, AbbreviationFollowsDaylightSaving) {
  // The abbreviation belongs to the instant, not the date: clocks change at 02:00 on this day, so
  // its midnight is still EST.
  EXPECT_EQ(format_eastern(SysMs{milliseconds(1710046800000)}), "2024-03-10 00:00:00 EST");
  EXPECT_EQ(format_eastern(SysMs{milliseconds(1720065600000)}), "2024-07-04 00:00:00 EDT");
  EXPECT_EQ(format_eastern(SysMs{milliseconds(1720065600123)}), "2024-07-04 00:00:00.123 EDT");
}

// The fraction grows in groups of three digits, from none to nine, as the value needs. The sign of
// the offset is written once, in front: minus 9 h 30 min gives -09:30.
TEST(FormatWithOffset, FractionDigitsAndOffsetSign) {
  using namespace std::chrono;
  // local_time holds a wall-clock reading without a zone, so the offset affects the suffix and
  // leaves the hour shown at 12.
  auto base = date::local_days(date::year_month_day{2024_y, date::month(3), date::day(10)}) +
              hours(12) + minutes(34) + seconds(56);
  struct Case {
    nanoseconds sub;
    seconds offset;
    const char* text;
  } cases[] = {
      {nanoseconds(0), hours(-4), "2024-03-10 12:34:56 -04:00"},
      {milliseconds(789), hours(0), "2024-03-10 12:34:56.789 +00:00"},
      {microseconds(789001), hours(5) + minutes(30), "2024-03-10 12:34:56.789001 +05:30"},
      {nanoseconds(1), -(hours(9) + minutes(30)), "2024-03-10 12:34:56.000000001 -09:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LocalNow now{date::local_time<nanoseconds>(base + c.sub), c.offset};
    EXPECT_EQ(format_with_offset(now), c.text);
  }
}

// Wall-clock time minus the offset must give UTC again. This holds in whatever zone the machine
// uses, so no fixed value is needed. The clock is read once and passed in, since a second reading
// would differ.
TEST(LocalNow, OffsetMatchesWallClock) {
  auto now = std::chrono::system_clock::now();
  LocalNow local = local_now(now);
  EXPECT_EQ(local.time.time_since_epoch() - local.utc_offset,
            std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()));
}

}  // namespace
}  // namespace larkdesk::cli
