// The pieces of `doctor` that need no broker: its line format, the Date header's clock offset,
// and the configuration check that comes before any broker step.

#include "doctor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "doctor_clock.hpp"
#include "doctor_report.hpp"
#include "support/memory_secret_store.hpp"
#include "support/temp_dir.hpp"

namespace {

using larkdesk::cli::check_lines;
using larkdesk::cli::Verdict;
using namespace std::chrono_literals;

TEST(DoctorReport, OneLinePerCheckAndAHintAfterAFailureOrWarning) {
  struct Case {
    const char* name;
    Verdict verdict;
    const char* step;
    const char* detail;
    const char* hint;
    const char* lines;
  };
  const Case cases[] = {
      {"ok ignores a hint", Verdict::Ok, "tcp", "127.0.0.1:4002 accepts connections", "unused",
       "ok    tcp: 127.0.0.1:4002 accepts connections\n"},
      {"fail with hint", Verdict::Fail, "login", "the platform refused the credentials", "fix it",
       "FAIL  login: the platform refused the credentials\n      hint: fix it\n"},
      {"warn with hint", Verdict::Warn, "clock", "5 s behind", "set it",
       "warn  clock: 5 s behind\n      hint: set it\n"},
      {"fail without hint", Verdict::Fail, "dns", "x: unknown", "", "FAIL  dns: x: unknown\n"},
      {"peer text cannot move the cursor", Verdict::Fail, "login page", "HTTP 500: a\x1b[2Jb\nc",
       "h\rx", "FAIL  login page: HTTP 500: a?[2Jb?c\n      hint: h?x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_lines(c.verdict, c.step, c.detail, c.hint), c.lines);
  }
}

TEST(DoctorReport, OnlyAFailureFailsTheRun) {
  std::ostringstream out;
  larkdesk::cli::DoctorReport report(out);
  report.ok("a", "fine");
  report.warn("b", "late", "hurry");
  EXPECT_EQ(report.exit_status(), 0);
  report.fail("c", "broken", "mend");
  EXPECT_EQ(report.exit_status(), 1);
}

TEST(DoctorClock, ReadsOnlyTheImfFixdateForm) {
  using std::chrono::sys_days;
  struct Case {
    const char* text;
    std::optional<std::chrono::system_clock::time_point> time;
  };
  const auto nov6 = sys_days(std::chrono::year(1994) / 11 / 6);
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", nov6 + 8h + 49min + 37s},
      {"Thu, 29 Feb 2024 23:59:59 GMT",
       sys_days(std::chrono::year(2024) / 2 / 29) + 23h + 59min + 59s},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},   // only GMT
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},  // the obsolete RFC 850 form
      {"Sun Nov  6 08:49:37 1994", std::nullopt},        // asctime
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},  // trailing text
      {"Sun, 06 Nox 1994 08:49:37 GMT", std::nullopt},   // month
      {"Xyz, 06 Nov 1994 08:49:37 GMT", std::nullopt},   // weekday
      {"Fri, 30 Feb 2024 10:00:00 GMT", std::nullopt},   // no such day
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},   // hour
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},   // minute
      {"Sun, 0a Nov 1994 08:49:37 GMT", std::nullopt},   // digits
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(larkdesk::cli::parse_http_date(c.text), c.time);
  }
}

TEST(DoctorClock, OffsetIsTheServersTimeMinusTheLocalOneInWholeSeconds) {
  const std::chrono::system_clock::time_point server{1'700'000'000s};
  EXPECT_EQ(larkdesk::cli::clock_offset(server, server), 0s);
  EXPECT_EQ(larkdesk::cli::clock_offset(server, server - 7s), 7s);     // local clock behind
  EXPECT_EQ(larkdesk::cli::clock_offset(server, server + 12s), -12s);  // local clock ahead
  // The header's second has no fraction: 400 ms later locally is still the same second.
  EXPECT_EQ(larkdesk::cli::clock_offset(server, server + 400ms), 0s);
}

// Before any broker step: a configuration that does not load, or an override that names no
// broker, is the one failing check, and nothing is read from the store.
TEST(Doctor, ConfigurationFailuresStopBeforeTheBroker) {
  larkdesk::testing::TempDir dir;
  const std::string good = (dir / "good.toml").string();
  larkdesk::testing::write_text(good,
                                "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"http://x\"\n");
  const std::string missing = (dir / "missing.toml").string();
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> broker;
    std::string first_line;
  };
  const Case cases[] = {
      {"no file", missing, std::nullopt,
       "FAIL  config: Config file not found: " + missing + ". Copy config.example.toml to " +
           missing + "\n"},
      {"unknown broker", good, "IBKR",
       "FAIL  config: unknown broker type 'IBKR' (expected: dxtrade, ibkr)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    larkdesk::testing::MemorySecretStore store;
    std::ostringstream out, err;
    int status =
        larkdesk::cli::run_doctor(c.path, c.broker, store, larkdesk::real_clock(), out, err);
    EXPECT_EQ(status, 1);
    const std::string text = out.str();
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), c.first_line);
    // One check and its hint, nothing after.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    EXPECT_NE(text.find("      hint: "), std::string::npos);
    EXPECT_EQ(store.reads, 0);
    EXPECT_EQ(err.str(), "");
  }
}

}  // namespace
