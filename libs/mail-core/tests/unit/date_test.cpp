/*
 * Checks the date code: the day-count conversions between civil dates and days since 1970-01-01,
 * and parsing of RFC 5322 header dates, IMAP INTERNALDATE and RFC 3339 text. It also checks the
 * formatters that write a zoned time or a UTC instant. Parsed results are compared as RFC 3339
 * strings, so each row checks the wall clock and the offset together.
 */
#include "quenrift/mail/date.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace date = quenrift_mail_core::date;

namespace {

using namespace std::chrono_literals;

// One row type serves all three parsers; each table feeds its text to one parser and compares the
// formatted result.
struct ParseRow {
  const char* name;
  std::string text;
  std::optional<std::string> rfc3339;  // none: refused
};

// Maps a refused parse to nullopt so it compares equal to a row's missing expectation, and formats
// an accepted one with its own offset.
std::optional<std::string> as_rfc3339(const std::optional<date::ZonedTime>& time) {
  if (!time) return std::nullopt;
  return date::format_rfc3339(*time);
}

TEST(DateCivil, DaysRoundTripAndKnownAnchors) {
  // Fixed anchors: 2000-03-01 is 30 years of 365 days plus 7 leap days (10957), then 31 + 29 more
  // days, giving 11017.
  EXPECT_EQ(date::days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(date::days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(date::days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(date::days_from_civil(1600, 2, 29), -135081);
  // A step of 997 days across ±800000 covers about 1600 dates over roughly ±2190 years, each
  // required to be valid and to map back to the same day.
  for (std::int64_t day = -800000; day <= 800000; day += 997) {
    const auto civil = date::civil_from_days(day);
    ASSERT_TRUE(date::valid_civil(civil.year, civil.month, civil.day)) << day;
    ASSERT_EQ(date::days_from_civil(civil.year, civil.month, civil.day), day);
  }
  EXPECT_TRUE(date::valid_civil(2000, 2, 29));
  // 1900 is a century year not divisible by 400, so it has no February 29, unlike 2000.
  EXPECT_FALSE(date::valid_civil(1900, 2, 29));
  EXPECT_FALSE(date::valid_civil(2023, 4, 31));
  EXPECT_FALSE(date::valid_civil(2023, 13, 1));
}

// Two-digit years below 50 land in the 2000s and others in the 1900s, while three-digit years add
// 1900. Military letters other than Z read as +00:00, but J is refused. A leap second is clamped
// to :59, and the day of week must match the date.
TEST(DateRfc5322, ParsesModernAndObsoleteForms) {
  const std::vector<ParseRow> rows = {
      {"full form", "Tue, 1 Jul 2003 10:52:37 +0200", "2003-07-01T10:52:37+02:00"},
      {"no day of week", "1 Jul 2003 10:52:37 -0430", "2003-07-01T10:52:37-04:30"},
      {"no seconds", "01 Jul 2003 10:52 +0000", "2003-07-01T10:52:00+00:00"},
      {"minus zero is written as plus", "1 Jul 2003 10:52:37 -0000", "2003-07-01T10:52:37+00:00"},
      {"GMT", "Thu, 13 Feb 1969 23:32:54 GMT", "1969-02-13T23:32:54+00:00"},
      {"UT", "13 Feb 1969 23:32:54 UT", "1969-02-13T23:32:54+00:00"},
      {"EST", "13 Feb 1969 23:32:54 EST", "1969-02-13T23:32:54-05:00"},
      {"EDT lower case", "13 feb 1969 23:32:54 edt", "1969-02-13T23:32:54-04:00"},
      {"PDT", "13 Feb 1969 23:32:54 PDT", "1969-02-13T23:32:54-07:00"},
      {"CST", "13 Feb 1969 23:32:54 CST", "1969-02-13T23:32:54-06:00"},
      {"MDT", "13 Feb 1969 23:32:54 MDT", "1969-02-13T23:32:54-06:00"},
      {"military letter means unknown zone", "13 Feb 1969 23:32:54 A", "1969-02-13T23:32:54+00:00"},
      {"military Z", "13 Feb 1969 23:32:54 Z", "1969-02-13T23:32:54+00:00"},
      {"two-digit year below 50", "1 Jan 49 00:00:00 +0000", "2049-01-01T00:00:00+00:00"},
      {"two-digit year from 50", "1 Jan 50 00:00:00 +0000", "1950-01-01T00:00:00+00:00"},
      {"three-digit year", "1 Jan 103 00:00:00 +0000", "2003-01-01T00:00:00+00:00"},
      {"comments and folding", " Fri, 21 Nov 1997 09(comment):   55  :  06 -0600 (Central (nested) \\) )\r\n",
       "1997-11-21T09:55:06-06:00"},
      {"folded lines", "Fri,\r\n 21 Nov\r\n 1997 09:55:06\r\n -0600", "1997-11-21T09:55:06-06:00"},
      {"leap day", "29 Feb 2024 12:00:00 +0100", "2024-02-29T12:00:00+01:00"},
      {"leap second kept in its minute", "31 Dec 2016 23:59:60 +0000", "2016-12-31T23:59:59+00:00"},
      {"February 30", "30 Feb 2024 12:00:00 +0000", std::nullopt},
      {"February 29 of a common year", "29 Feb 2023 12:00:00 +0000", std::nullopt},
      {"hour 25", "1 Jan 2024 25:00:00 +0000", std::nullopt},
      {"minute 60", "1 Jan 2024 10:60:00 +0000", std::nullopt},
      {"zone minutes 60", "1 Jan 2024 10:00:00 +0060", std::nullopt},
      {"wrong day of week", "Mon, 1 Jul 2003 10:52:37 +0200", std::nullopt},
      {"unknown month", "1 Jux 2003 10:52:37 +0200", std::nullopt},
      {"unknown zone", "1 Jul 2003 10:52:37 CET", std::nullopt},
      {"J is no zone", "1 Jul 2003 10:52:37 J", std::nullopt},
      {"missing zone", "1 Jul 2003 10:52:37", std::nullopt},
      {"year before 1900", "1 Jul 1899 10:52:37 +0000", std::nullopt},
      {"five-digit year", "1 Jul 20030 10:52:37 +0000", std::nullopt},
      {"three-digit day", "001 Jul 2003 10:52:37 +0000", std::nullopt},
      {"trailing text", "1 Jul 2003 10:52:37 +0000 x", std::nullopt},
      {"open comment", "1 Jul 2003 10:52:37 +0000 (oops", std::nullopt},
      {"empty", "", std::nullopt},
      {"RFC 3339 text is not an RFC 5322 date", "2003-07-01T10:52:37+02:00", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(as_rfc3339(date::parse_rfc5322(row.text)), row.rfc3339);
  }
}

// 10:52:37 at +0200 and 03:52:37 EST (-0500) are both 08:52:37 UTC, so the instants match while
// the offset keeps the sender's 120 minutes.
TEST(DateRfc5322, KeepsTheInstantInUtc) {
  auto a = date::parse_rfc5322("Tue, 1 Jul 2003 10:52:37 +0200");
  auto b = date::parse_rfc5322("1 Jul 2003 03:52:37 EST");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->utc, b->utc);
  EXPECT_EQ(a->offset_minutes, 120);
  EXPECT_EQ(date::format_utc_millis(a->utc), "2003-07-01T08:52:37.000Z");
}

// Only the fixed IMAP shape is taken: a one- or two-digit day, padded by a space or not, a
// four-digit year, seconds and a numeric zone.
TEST(DateInternaldate, ParsesTheImapForm) {
  const std::vector<ParseRow> rows = {
      {"two-digit day", "17-Jul-1996 02:44:25 -0700", "1996-07-17T02:44:25-07:00"},
      {"space-padded day", " 7-Jul-1996 02:44:25 +0000", "1996-07-07T02:44:25+00:00"},
      {"one-digit day", "7-Jul-1996 02:44:25 +0530", "1996-07-07T02:44:25+05:30"},
      {"month case-blind", "17-jul-1996 02:44:25 -0700", "1996-07-17T02:44:25-07:00"},
      {"invalid date", "31-Jun-1996 02:44:25 -0700", std::nullopt},
      {"two-digit year", "17-Jul-96 02:44:25 -0700", std::nullopt},
      {"zone name", "17-Jul-1996 02:44:25 GMT", std::nullopt},
      {"seconds missing", "17-Jul-1996 02:44 -0700", std::nullopt},
      {"hour 24", "17-Jul-1996 24:00:00 -0700", std::nullopt},
      {"trailing text", "17-Jul-1996 02:44:25 -0700x", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(as_rfc3339(date::parse_internaldate(row.text)), row.rfc3339);
  }
}

// Z, a lowercase z, a space in place of T and fractions of any length are accepted, while a
// compact offset or an empty fraction are refused. format_rfc3339 drops the fraction.
TEST(DateRfc3339, ParsesAndWritesBothShapes) {
  const std::vector<ParseRow> rows = {
      {"offset", "2024-01-31T09:05:07+01:00", "2024-01-31T09:05:07+01:00"},
      {"Z", "2024-01-31T09:05:07Z", "2024-01-31T09:05:07+00:00"},
      {"stamp with millis", "2024-01-31T09:05:07.042Z", "2024-01-31T09:05:07+00:00"},
      {"long fraction", "2024-01-31T09:05:07.123456789-03:30", "2024-01-31T09:05:07-03:30"},
      {"lower case and space", "2024-01-31 09:05:07z", "2024-01-31T09:05:07+00:00"},
      {"no zone", "2024-01-31T09:05:07", std::nullopt},
      {"compact offset", "2024-01-31T09:05:07+0100", std::nullopt},
      {"empty fraction", "2024-01-31T09:05:07.Z", std::nullopt},
      {"February 30", "2024-02-30T09:05:07Z", std::nullopt},
      {"hour 25", "2024-01-31T25:05:07Z", std::nullopt},
      {"trailing text", "2024-01-31T09:05:07Zx", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(as_rfc3339(date::parse_rfc3339(row.text)), row.rfc3339);
  }
  // The fraction is kept in the UTC instant to the millisecond even though the zoned format hides
  // it.
  auto stamp = date::parse_rfc3339("2024-01-31T09:05:07.042Z");
  ASSERT_TRUE(stamp);
  EXPECT_EQ(date::format_utc_millis(stamp->utc), "2024-01-31T09:05:07.042Z");
}

TEST(DateFormat, OffsetsCrossDayBoundariesAndStampsHaveFixedWidth) {
  const date::Millis epoch{};
  // Applying an offset moves the wall clock across the day: the epoch at -60 minutes is 23:00 on
  // the day before.
  EXPECT_EQ(date::format_rfc3339({epoch, -60}), "1969-12-31T23:00:00-01:00");
  // The 999 ms are cut off, not rounded, when whole seconds are written.
  EXPECT_EQ(date::format_rfc3339({epoch + 999ms, 14 * 60}), "1970-01-01T14:00:00+14:00");
  // One millisecond before the epoch falls into the previous second as .999, so the split floors
  // rather than truncating toward zero.
  EXPECT_EQ(date::format_utc_millis(epoch - 1ms), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(date::format_utc_millis(epoch + 42ms), "1970-01-01T00:00:00.042Z");

  using Nanos = std::chrono::sys_time<std::chrono::nanoseconds>;
  // 1706691907 seconds is 19753 days, which is 2024-01-31, plus 32707 seconds, which is 09:05:07.
  const Nanos t{std::chrono::seconds(1706691907)};
  EXPECT_EQ(date::format_rfc3339_utc(t), "2024-01-31T09:05:07+00:00");
  // The fraction width follows the precision it needs: none for whole seconds, then 3, 6 or 9
  // digits for milliseconds, microseconds or nanoseconds.
  EXPECT_EQ(date::format_rfc3339_utc(t + 42ms), "2024-01-31T09:05:07.042+00:00");
  EXPECT_EQ(date::format_rfc3339_utc(t + 42us), "2024-01-31T09:05:07.000042+00:00");
  EXPECT_EQ(date::format_rfc3339_utc(t + 7ns), "2024-01-31T09:05:07.000000007+00:00");
}

}  // namespace
