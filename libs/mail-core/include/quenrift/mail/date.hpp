#pragma once
// Dates of messages and stamps. Written by hand because libstdc++ 12 has neither std::chrono::parse
// nor std::format, and message headers need the lenient RFC 5322 grammar (obsolete zones, two-digit
// years, comments) that no strptime pattern covers. No regular expressions: input is outside data.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenrift_mail_core::date {

using Millis = std::chrono::sys_time<std::chrono::milliseconds>;

// A moment plus the offset from UTC (in minutes, east positive) that the text gave it.
struct ZonedTime {
  Millis utc;
  int offset_minutes = 0;
  friend bool operator==(const ZonedTime&, const ZonedTime&) = default;
};

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Days since 1970-01-01 of a proleptic Gregorian date and back (valid for any year in range).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
CivilDate civil_from_days(std::int64_t days);
bool valid_civil(std::int64_t year, unsigned month, unsigned day);

// RFC 5322 date-time, obsolete forms included: optional day of week, two- and three-digit years,
// seconds optional, zone names (UT, GMT, EST...PDT, military letters = -0000), comments and folding
// white space. Leading/trailing white space is tolerated; anything else left over fails, and so does a
// day of week that is not the one the date falls on (the RFC requires them to agree).
std::optional<ZonedTime> parse_rfc5322(std::string_view text);

// IMAP INTERNALDATE: "17-Jul-1996 02:44:25 -0700" (day may be one digit or space-padded).
std::optional<ZonedTime> parse_internaldate(std::string_view text);

// RFC 3339 date-time: "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; "t"/"z" and a space instead of
// "T" are accepted; the fraction is kept to milliseconds.
std::optional<ZonedTime> parse_rfc3339(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS+HH:MM" in the time's own offset: never "Z", no fraction (a message's date).
std::string format_rfc3339(const ZonedTime& time);

// UTC "YYYY-MM-DDTHH:MM:SS+00:00" with a fraction only as far as it is non-zero: none, 3, 6 or 9 digits.
std::string format_rfc3339_utc(std::chrono::sys_time<std::chrono::nanoseconds> time);

// UTC "YYYY-MM-DDTHH:MM:SS.mmmZ": fixed width, so byte order is time order (version stamps).
std::string format_utc_millis(Millis time);

}  // namespace quenrift_mail_core::date
