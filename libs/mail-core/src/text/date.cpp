/*
 * Parses mail timestamps in three syntaxes (RFC 5322 header dates, INTERNALDATE strings and RFC
 * 3339) and formats moments back as RFC 3339 text. Each parser walks its text with a Cursor whose
 * readers either consume a recognised token or report nothing, collects local calendar values and
 * the zone offset in a Fields record, and passes it to assemble. assemble checks the ranges and
 * converts through days_from_civil into a UTC millisecond moment paired with the offset. Every
 * parser rejects text left over after the zone. Formatting runs the other way, through
 * civil_from_days inside date_and_time.
 */
#include "quenrift/mail/date.hpp"

#include <array>
#include <cstdio>

namespace quenrift_mail_core::date {

namespace {

using std::chrono::milliseconds;

constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};
// Index = days since Sunday.
constexpr std::array<std::string_view, 7> kWeekdays = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// Maps a lower-case zone name to its offset east of UTC in minutes; lookups compare it with
// equal_case_blind.
struct NamedZone {
  std::string_view name;
  int offset_minutes;
};
// RFC 5322 section 4.3: the obsolete North American zone names.
constexpr std::array<NamedZone, 10> kNamedZones = {{{"ut", 0},
                                                    {"gmt", 0},
                                                    {"est", -5 * 60},
                                                    {"edt", -4 * 60},
                                                    {"cst", -6 * 60},
                                                    {"cdt", -5 * 60},
                                                    {"mst", -7 * 60},
                                                    {"mdt", -6 * 60},
                                                    {"pst", -8 * 60},
                                                    {"pdt", -7 * 60}}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares ASCII letters without regard to case; any other byte must match exactly, and strings of
// different length never match.
bool equal_case_blind(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A read position over the text; every reader either consumes what it recognises or returns none.
class Cursor {
 public:
  // The cursor only views the text, so the string behind it must outlive the cursor; copying a
  // Cursor copies the position, which lets rfc5322_year probe ahead without consuming anything.
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  // Returns '\0' at the end so readers can test the next character without checking bounds first;
  // a '\0' inside the text therefore also stops every reader.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }

  bool take(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }

  // 1..max_digits digits (at least min_digits) as a number.
  std::optional<std::int64_t> digits(std::size_t min_digits, std::size_t max_digits) {
    std::size_t count = 0;
    std::int64_t value = 0;
    // Reads at most max_digits; with "2024" and a limit of 2 it consumes "20", and the check below
    // then fails on the "2" that follows.
    while (count < max_digits && is_digit(peek())) {
      value = value * 10 + (peek() - '0');
      ++pos_;
      ++count;
    }
    if (count < min_digits) return std::nullopt;
    if (is_digit(peek())) return std::nullopt;  // more digits than the field allows
    return value;
  }

  // Returns the run of ASCII letters at the position, possibly empty, in which case nothing is
  // consumed.
  std::string_view word() {
    const std::size_t start = pos_;
    while (is_alpha(peek())) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  void skip_white_space() {
    while (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n') ++pos_;
  }

  // Folding white space and comments ("(...)", nested, with "\x" quoted pairs). False on an open comment.
  bool skip_cfws() {
    for (;;) {
      skip_white_space();
      if (peek() != '(') return true;
      // Starts at 0 and the first character read is the '(' just seen, so depth becomes 1 and the
      // loop runs until that comment closes; a backslash skips the next character so "\)" does not
      // close it.
      std::size_t depth = 0;
      do {
        if (at_end()) return false;
        const char c = text_[pos_++];
        if (c == '\\') {
          if (at_end()) return false;
          ++pos_;
        } else if (c == '(') {
          ++depth;
        } else if (c == ')') {
          --depth;
        }
      } while (depth > 0);
    }
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// month must be 1 to 12 because it indexes kDays; valid_civil tests the range before calling, and
// its short-circuit keeps an out-of-range month from reaching here.
unsigned days_in_month(std::int64_t year, unsigned month) {
  constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 is a leap year, while 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::optional<unsigned> month_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (equal_case_blind(name, kMonths[i])) return static_cast<unsigned>(i + 1);
  }
  return std::nullopt;
}

std::optional<unsigned> weekday_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kWeekdays.size(); ++i) {
    if (equal_case_blind(name, kWeekdays[i])) return static_cast<unsigned>(i);
  }
  return std::nullopt;
}

// Counts days from the epoch: 0 gives (0 + 7 + 4) % 7 = 4, Thursday in kWeekdays; -1 gives 10 % 7
// = 3, Wednesday. Adding 7 keeps the remainder non-negative for dates before the epoch.
unsigned weekday_of(std::int64_t days) {
  // 1970-01-01 was a Thursday.
  return static_cast<unsigned>(((days % 7) + 7 + 4) % 7);
}

// Local wall-clock fields plus the zone offset; only parse_rfc3339 sets millisecond, so it stays 0
// for the other syntaxes.
struct Fields {
  std::int64_t year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  unsigned millisecond = 0;
  int offset_minutes = 0;
};

// Checks the ranges and turns local fields plus offset into the UTC moment. A leap second (60) is kept
// as the last second of its minute, since the time line has no place for it.
std::optional<ZonedTime> assemble(const Fields& f) {
  if (!valid_civil(f.year, f.month, f.day)) return std::nullopt;
  if (f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
  const std::int64_t days = days_from_civil(f.year, f.month, f.day);
  // Local time is turned into UTC by subtracting the offset. For 10:52 at +0200 the offset is 120
  // minutes, so 7200 seconds are taken off, giving 08:52 UTC.
  const std::int64_t local_seconds =
      days * 86400 + f.hour * 3600 + f.minute * 60 + (f.second == 60 ? 59 : f.second);
  const std::int64_t utc_millis = (local_seconds - std::int64_t{f.offset_minutes} * 60) * 1000 + f.millisecond;
  return ZonedTime{Millis(milliseconds(utc_millis)), f.offset_minutes};
}

// "+HHMM" / "-HHMM" (RFC 5322 and INTERNALDATE); hours below 24, minutes below 60.
std::optional<int> numeric_zone(Cursor& cursor) {
  const char sign = cursor.peek();
  if (sign != '+' && sign != '-') return std::nullopt;
  cursor.take(sign);
  // Exactly four digits: "+0530" reads 530, which splits into 5 hours and 30 minutes, for an
  // offset of 330.
  const auto hhmm = cursor.digits(4, 4);
  if (!hhmm) return std::nullopt;
  const int hours = static_cast<int>(*hhmm / 100);
  const int minutes = static_cast<int>(*hhmm % 100);
  if (hours > 23 || minutes > 59) return std::nullopt;
  const int offset = hours * 60 + minutes;
  return sign == '-' ? -offset : offset;
}

std::optional<int> rfc5322_zone(Cursor& cursor) {
  if (cursor.peek() == '+' || cursor.peek() == '-') return numeric_zone(cursor);
  // A name has no length limit here; unknown names of more than one letter fail the parse.
  const std::string_view name = cursor.word();
  for (const auto& zone : kNamedZones) {
    if (equal_case_blind(name, zone.name)) return zone.offset_minutes;
  }
  // Military zone letters were defined with the wrong sign; RFC 5322 treats them as -0000 (unknown).
  if (name.size() == 1 && lower(name[0]) != 'j') return 0;
  return std::nullopt;
}

// RFC 5322 section 4.3: two-digit years from 00 to 49 are 20xx, 50 to 99 are 19xx; three digits add 1900.
std::optional<std::int64_t> rfc5322_year(Cursor& cursor) {
  std::string_view::size_type count = 0;
  // Counts the digit run on a copy, so the real cursor can then read exactly that many digits and
  // the count picks the century rule: "03" becomes 2003, "99" becomes 1999 and "103" becomes 2003.
  Cursor probe = cursor;
  while (is_digit(probe.peek())) {
    probe.take(probe.peek());
    ++count;
  }
  if (count < 2 || count > 4) return std::nullopt;
  const auto year = cursor.digits(count, count);
  if (!year) return std::nullopt;
  if (count == 2) return *year < 50 ? 2000 + *year : 1900 + *year;
  if (count == 3) return 1900 + *year;
  // Four-digit years before 1900 are rejected.
  if (*year < 1900) return std::nullopt;
  return year;
}

std::optional<std::int64_t> two_digits(Cursor& cursor) { return cursor.digits(2, 2); }

void put_two(std::string& out, unsigned value) {
  // Writes the last two decimal digits of value; 7 becomes "07".
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

// "YYYY-MM-DDTHH:MM:SS" of a seconds count since the epoch.
std::string date_and_time(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Integer division rounds toward zero, so a negative count is moved into the previous day: -1
  // second gives day -1 with 86399 left, which prints 1969-12-31T23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const CivilDate date = civil_from_days(days);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(date.year),
                date.month, date.day, static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest / 60 % 60),
                static_cast<unsigned>(rest % 60));
  return buffer;
}

}  // namespace

// Howard Hinnant's days_from_civil: shift the year to start in March so the leap day comes last.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Inverse of civil_from_days. Check with 1970-01-01: the year becomes 1969, era 4, year of era
  // 369, day of year (153*10+2)/5 = 306, day of era 135080, and 4*146097 + 135080 - 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<std::uint64_t>(year - era * 400);                     // [0, 399]
  const std::uint64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;  // [0, 365]
  const std::uint64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
  // Moves the epoch to 0000-03-01, the start of an era in the March-based calendar that
  // days_from_civil uses.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<std::uint64_t>(days - era * 146097);  // [0, 146096]
  const std::uint64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;  // [0, 399]
  const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::uint64_t shifted_month = (5 * day_of_year + 2) / 153;  // [0, 11], March first
  const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  // January and February belong to the previous March-based year, so a year is added back for
  // them.
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

bool valid_civil(std::int64_t year, unsigned month, unsigned day) {
  return month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

std::optional<ZonedTime> parse_rfc5322(std::string_view text) {
  Cursor cursor(text);
  Fields f;
  std::optional<unsigned> weekday;
  // Leading white space and comments are allowed before the optional day name.
  if (!cursor.skip_cfws()) return std::nullopt;
  if (is_alpha(cursor.peek())) {
    weekday = weekday_from_name(cursor.word());
    // A day name must be followed by a comma, with optional comments and white space on either
    // side.
    if (!weekday || !cursor.skip_cfws() || !cursor.take(',') || !cursor.skip_cfws()) return std::nullopt;
  }
  const auto day = cursor.digits(1, 2);
  if (!day || !cursor.skip_cfws()) return std::nullopt;
  const auto month = month_from_name(cursor.word());
  if (!month || !cursor.skip_cfws()) return std::nullopt;
  const auto year = rfc5322_year(cursor);
  if (!year || !cursor.skip_cfws()) return std::nullopt;
  // The hour may have one or two digits, while minutes and seconds need exactly two; a missing
  // seconds field counts as 0.
  const auto hour = cursor.digits(1, 2);
  if (!hour || !cursor.skip_cfws() || !cursor.take(':') || !cursor.skip_cfws()) return std::nullopt;
  const auto minute = two_digits(cursor);
  if (!minute || !cursor.skip_cfws()) return std::nullopt;
  std::optional<std::int64_t> second = 0;
  if (cursor.take(':')) {
    if (!cursor.skip_cfws()) return std::nullopt;
    second = two_digits(cursor);
    if (!second || !cursor.skip_cfws()) return std::nullopt;
  }
  const auto zone = rfc5322_zone(cursor);
  if (!zone || !cursor.skip_cfws() || !cursor.at_end()) return std::nullopt;

  f.year = *year;
  f.month = *month;
  f.day = static_cast<unsigned>(*day);
  f.hour = static_cast<unsigned>(*hour);
  f.minute = static_cast<unsigned>(*minute);
  f.second = static_cast<unsigned>(*second);
  f.offset_minutes = *zone;
  auto time = assemble(f);
  // The day of week, when given, must be the one the date falls on.
  if (time && weekday && *weekday != weekday_of(days_from_civil(f.year, f.month, f.day))) return std::nullopt;
  return time;
}

std::optional<ZonedTime> parse_internaldate(std::string_view text) {
  Cursor cursor(text);
  // Only the leading white space and the white space after the zone are flexible; every other
  // separator must be exactly the single character taken below, as in " 1-Jul-2003 10:52:37
  // +0200".
  cursor.skip_white_space();  // also the space that pads a one-digit day
  Fields f;
  const auto day = cursor.digits(1, 2);
  if (!day || !cursor.take('-')) return std::nullopt;
  const std::string_view month_name = cursor.word();
  // The month must be exactly a three-letter abbreviation here, so "July" fails.
  const auto month = month_name.size() == 3 ? month_from_name(month_name) : std::nullopt;
  if (!month || !cursor.take('-')) return std::nullopt;
  const auto year = cursor.digits(4, 4);
  if (!year || !cursor.take(' ')) return std::nullopt;
  const auto hour = two_digits(cursor);
  if (!hour || !cursor.take(':')) return std::nullopt;
  const auto minute = two_digits(cursor);
  if (!minute || !cursor.take(':')) return std::nullopt;
  const auto second = two_digits(cursor);
  if (!second || !cursor.take(' ')) return std::nullopt;
  const auto zone = numeric_zone(cursor);
  cursor.skip_white_space();
  if (!zone || !cursor.at_end()) return std::nullopt;

  f.year = *year;
  f.month = *month;
  f.day = static_cast<unsigned>(*day);
  f.hour = static_cast<unsigned>(*hour);
  f.minute = static_cast<unsigned>(*minute);
  f.second = static_cast<unsigned>(*second);
  f.offset_minutes = *zone;
  return assemble(f);
}

std::optional<ZonedTime> parse_rfc3339(std::string_view text) {
  Cursor cursor(text);
  Fields f;
  const auto year = cursor.digits(4, 4);
  if (!year || !cursor.take('-')) return std::nullopt;
  const auto month = two_digits(cursor);
  if (!month || !cursor.take('-')) return std::nullopt;
  const auto day = two_digits(cursor);
  if (!day) return std::nullopt;
  if (!cursor.take('T') && !cursor.take('t') && !cursor.take(' ')) return std::nullopt;
  const auto hour = two_digits(cursor);
  if (!hour || !cursor.take(':')) return std::nullopt;
  const auto minute = two_digits(cursor);
  if (!minute || !cursor.take(':')) return std::nullopt;
  const auto second = two_digits(cursor);
  if (!second) return std::nullopt;
  // Fraction digits are scaled to milliseconds: ".5" reads 5 and is multiplied by 10 twice to give
  // 500, while ".123456" keeps 123 and reads the remaining digits only to move past them.
  if (cursor.take('.')) {
    // Any number of fraction digits; milliseconds are kept, the rest is cut off.
    std::size_t count = 0;
    while (is_digit(cursor.peek())) {
      if (count < 3) f.millisecond = f.millisecond * 10 + static_cast<unsigned>(cursor.peek() - '0');
      cursor.take(cursor.peek());
      ++count;
    }
    if (count == 0) return std::nullopt;
    for (; count < 3; ++count) f.millisecond *= 10;
  }
  if (cursor.take('Z') || cursor.take('z')) {
    f.offset_minutes = 0;
  } else {
    const char sign = cursor.peek();
    // sign was read before take, so it still holds '+' or '-' after the character is consumed.
    if (!cursor.take('+') && !cursor.take('-')) return std::nullopt;
    const auto offset_hours = two_digits(cursor);
    // The offset needs a colon ("+05:30"); the RFC 5322 form "+0530" fails here.
    if (!offset_hours || !cursor.take(':')) return std::nullopt;
    const auto offset_minutes = two_digits(cursor);
    if (!offset_minutes || *offset_hours > 23 || *offset_minutes > 59) return std::nullopt;
    const int offset = static_cast<int>(*offset_hours * 60 + *offset_minutes);
    f.offset_minutes = sign == '-' ? -offset : offset;
  }
  if (!cursor.at_end()) return std::nullopt;

  f.year = *year;
  f.month = static_cast<unsigned>(*month);
  f.day = static_cast<unsigned>(*day);
  f.hour = static_cast<unsigned>(*hour);
  f.minute = static_cast<unsigned>(*minute);
  f.second = static_cast<unsigned>(*second);
  return assemble(f);
}

std::string format_rfc3339(const ZonedTime& time) {
  // floor rounds down toward earlier times even before the epoch; the sub-second part is dropped
  // from the output.
  const auto utc_seconds = std::chrono::floor<std::chrono::seconds>(time.utc).time_since_epoch().count();
  // Shifts the UTC seconds by the offset so the date and time print as local wall-clock time, and
  // the offset is then appended as "+HH:MM" or "-HH:MM".
  std::string out = date_and_time(utc_seconds + std::int64_t{time.offset_minutes} * 60);
  const int magnitude = time.offset_minutes < 0 ? -time.offset_minutes : time.offset_minutes;
  out += time.offset_minutes < 0 ? '-' : '+';
  put_two(out, static_cast<unsigned>(magnitude / 60));
  out += ':';
  put_two(out, static_cast<unsigned>(magnitude % 60));
  return out;
}

std::string format_rfc3339_utc(std::chrono::sys_time<std::chrono::nanoseconds> time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  // The remainder after flooring is 0 to 999,999,999, so the first test matches only a zero
  // fraction.
  const auto nanos = static_cast<unsigned long>((time - seconds).count());
  std::string out = date_and_time(seconds.time_since_epoch().count());
  char fraction[32] = "";
  if (nanos % 1'000'000'000 == 0) {
    // no fraction
  } else if (nanos % 1'000'000 == 0) {
    // Prints the shortest of 3, 6 or 9 digits that loses nothing: 250,000,000 ns gives ".250",
    // 1,500,000 ns gives ".001500", and 7 ns gives ".000000007".
    std::snprintf(fraction, sizeof fraction, ".%03lu", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    std::snprintf(fraction, sizeof fraction, ".%06lu", nanos / 1'000);
  } else {
    std::snprintf(fraction, sizeof fraction, ".%09lu", nanos);
  }
  out += fraction;
  out += "+00:00";
  return out;
}

// Always prints three fraction digits and ends with "Z", whereas format_rfc3339_utc writes
// "+00:00" and drops a zero fraction.
std::string format_utc_millis(Millis time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto millis = static_cast<unsigned>((time - seconds).count());
  std::string out = date_and_time(seconds.time_since_epoch().count());
  char fraction[8];
  // Eight bytes hold ".", three digits, "Z" and the terminator, because millis is below 1000 after
  // flooring.
  std::snprintf(fraction, sizeof fraction, ".%03uZ", millis);
  out += fraction;
  return out;
}

}  // namespace quenrift_mail_core::date
