// Time texts: RFC 3339 stamps in UTC, HTTP dates, Unix milliseconds and the local log stamp.
//
// Everything in UTC is computed with std::chrono's calendar types rather than gmtime/strftime, so
// neither the C locale nor TZ can change the output.
#include "text/time_format.h"

#include <array>
#include <cstdio>

namespace text {
namespace {

using namespace std::chrono;

// Sunday comes first, so the index matches weekday::c_encoding(), which httpDate uses to pick the
// name.
constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
// Index i holds month i + 1. readMonth adds one to the index it reads, and httpDate subtracts one.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct civilTime {
    year_month_day date;
    hh_mm_ss<seconds> clock;
    weekday day;
};

// Flooring to days rounds toward earlier times, so a moment before the epoch falls on the previous
// day. For t = -1s, the day is the last day before the epoch and the clock reads 23:59:59.
civilTime civilUTC(sys_seconds t) {
    const sys_days day = floor<days>(t);
    return {year_month_day(day), hh_mm_ss<seconds>(t - day), weekday(day)};
}

/// "YYYY-MM-DDTHH:MM:SS" without the zone.
std::string isoSeconds(const civilTime& c) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02ld:%02ld:%02ld", static_cast<int>(c.date.year()),
                  static_cast<unsigned>(c.date.month()), static_cast<unsigned>(c.date.day()),
                  static_cast<long>(c.clock.hours().count()), static_cast<long>(c.clock.minutes().count()),
                  static_cast<long>(c.clock.seconds().count()));
    return buffer;
}

/// A left-to-right reader over one date text; every step fails softly so the caller can stop at
/// the first mismatch.
class dateCursor {
public:
    explicit dateCursor(std::string_view text) : rest_(text) {}

    bool atEnd() const { return rest_.empty(); }

    bool literal(std::string_view expected) {
        if (!rest_.starts_with(expected)) return false;
        rest_.remove_prefix(expected.size());
        return true;
    }

    /// Index of the name in `names` that the text starts with, ignoring ASCII case.
    template <size_t N>
    std::optional<unsigned> name(const std::array<std::string_view, N>& names) {
        // Names are tried in array order and the first match wins. None of these arrays holds a
        // name that is a prefix of another, so the order never changes the result.
        for (unsigned i = 0; i < N; ++i) {
            if (startsWithIgnoringCase(names[i])) {
                rest_.remove_prefix(names[i].size());
                return i;
            }
        }
        return std::nullopt;
    }

    /// Between `minDigits` and `maxDigits` decimal digits.
    std::optional<int> number(size_t minDigits, size_t maxDigits) {
        size_t count = 0;
        int value = 0;
        // Reads digits greedily, up to maxDigits. With (2, 2), "123" consumes "12" and leaves "3",
        // which makes the caller's next literal fail. At most four digits are ever asked for, so
        // `value` cannot overflow.
        while (count < maxDigits && count < rest_.size() && rest_[count] >= '0' && rest_[count] <= '9') {
            value = value * 10 + (rest_[count] - '0');
            ++count;
        }
        // A failed step consumes nothing; only a success removes its prefix from rest_.
        if (count < minDigits) return std::nullopt;
        rest_.remove_prefix(count);
        return value;
    }

private:
    bool startsWithIgnoringCase(std::string_view word) const {
        if (rest_.size() < word.size()) return false;
        for (size_t i = 0; i < word.size(); ++i) {
            // Folds only ASCII A-Z; other bytes must match exactly.
            auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
            if (lower(rest_[i]) != lower(word[i])) return false;
        }
        return true;
    }

    // The unread remainder. It is a view, so the text given to the constructor must outlive the
    // cursor.
    std::string_view rest_;
};

// Parsed fields with no range check; toTime validates them.
struct dateFields {
    int year = 0;
    unsigned month = 0;  // 1 to 12
    int day = 0;
    int hour = 0, minute = 0, second = 0;
};

/// "HH:MM:SS"; the hour may have one digit.
bool readClock(dateCursor& in, dateFields& f) {
    // Only digit counts are checked here, so "25:00:00" parses; toTime rejects it.
    auto hour = in.number(1, 2);
    if (!hour || !in.literal(":")) return false;
    auto minute = in.number(2, 2);
    if (!minute || !in.literal(":")) return false;
    auto second = in.number(2, 2);
    if (!second) return false;
    f.hour = *hour, f.minute = *minute, f.second = *second;
    return true;
}

bool readMonth(dateCursor& in, dateFields& f) {
    auto month = in.name(kMonths);
    if (!month) return false;
    f.month = *month + 1;
    return true;
}

/// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<dateFields> readIMFFixdate(std::string_view text) {
    dateCursor in(text);
    dateFields f;
    // The weekday name must match one of the names but is never compared with the date.
    if (!in.name(kShortDays) || !in.literal(", ")) return std::nullopt;
    auto day = in.number(2, 2);
    if (!day || !in.literal(" ") || !readMonth(in, f) || !in.literal(" ")) return std::nullopt;
    auto year = in.number(4, 4);
    if (!year || !in.literal(" ") || !readClock(in, f) || !in.literal(" GMT") || !in.atEnd()) return std::nullopt;
    f.day = *day, f.year = *year;
    return f;
}

/// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<dateFields> readRFC850(std::string_view text) {
    dateCursor in(text);
    dateFields f;
    if (!in.name(kLongDays) || !in.literal(", ")) return std::nullopt;
    auto day = in.number(2, 2);
    if (!day || !in.literal("-") || !readMonth(in, f) || !in.literal("-")) return std::nullopt;
    auto year = in.number(2, 2);
    if (!year || !in.literal(" ") || !readClock(in, f) || !in.literal(" GMT") || !in.atEnd()) return std::nullopt;
    f.day = *day;
    // Two-digit years from 69 to 99 map to 1969-1999, and 00 to 68 map to 2000-2068: "94" gives
    // 1994 and "05" gives 2005.
    f.year = *year + (*year >= 69 ? 1900 : 2000);
    return f;
}

/// "Sun Nov  6 08:49:37 1994": the day is padded with a blank, not a zero.
std::optional<dateFields> readAsctime(std::string_view text) {
    dateCursor in(text);
    dateFields f;
    if (!in.name(kShortDays) || !in.literal(" ") || !readMonth(in, f) || !in.literal(" ")) return std::nullopt;
    // Optional second blank. The blank-padded day " 6" reads through both blanks, while "Nov 6"
    // and "Nov 16" read with one.
    in.literal(" ");
    auto day = in.number(1, 2);
    if (!day || !in.literal(" ") || !readClock(in, f) || !in.literal(" ")) return std::nullopt;
    auto year = in.number(4, 4);
    if (!year || !in.atEnd()) return std::nullopt;
    f.day = *day, f.year = *year;
    return f;
}

std::optional<std::time_t> toTime(const dateFields& f) {
    // year_month_day::ok() rejects impossible dates such as the 31st of April or the 29th of
    // February in a common year. The checks that follow reject second 60 and any out-of-range hour
    // or minute.
    const year_month_day date{year{f.year}, month{f.month}, day{static_cast<unsigned>(f.day)}};
    if (!date.ok() || f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
    // Adding the clock to sys_days gives seconds since the epoch, in UTC.
    const sys_seconds t = sys_days(date) + hours(f.hour) + minutes(f.minute) + seconds(f.second);
    return static_cast<std::time_t>(t.time_since_epoch().count());
}

}  // namespace

// Sub-second digits are dropped, so any time within one second gives the same text.
std::string rfc3339UTC(system_clock::time_point t) {
    return isoSeconds(civilUTC(floor<seconds>(t))) + "Z";
}

std::string scanMark(system_clock::time_point t) {
    const sys_seconds whole = floor<seconds>(t);
    std::string text = isoSeconds(civilUTC(whole));
    const auto fraction = duration_cast<nanoseconds>(t - whole).count();
    if (fraction > 0) {
        char digits[32];
        std::snprintf(digits, sizeof digits, ".%09lld", static_cast<long long>(fraction));
        std::string_view trimmed = digits;
        while (trimmed.ends_with('0')) trimmed.remove_suffix(1);
        text += trimmed;
    }
    return text + "Z";
}

// Floors, so times before the epoch round toward earlier: -1 ns gives -1.
int64_t unixMillis(system_clock::time_point t) {
    return floor<milliseconds>(t).time_since_epoch().count();
}

// Writes the same IMF-fixdate layout that readIMFFixdate reads, so a written date parses back to
// the same second.
std::string httpDate(std::time_t t) {
    const civilTime c = civilUTC(sys_seconds(seconds(t)));
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %02u %s %04d %02ld:%02ld:%02ld GMT",
                  kShortDays[c.day.c_encoding()].data(), static_cast<unsigned>(c.date.day()),
                  kMonths[static_cast<unsigned>(c.date.month()) - 1].data(), static_cast<int>(c.date.year()),
                  static_cast<long>(c.clock.hours().count()), static_cast<long>(c.clock.minutes().count()),
                  static_cast<long>(c.clock.seconds().count()));
    return buffer;
}

std::optional<std::time_t> parseHTTPDate(std::string_view value) {
    // The three layouts already differ by their first separator: a short name with ", ", a long
    // name with ", ", or a short name with " ". So the first reader that matches decides, and
    // toTime's range check is final.
    for (auto reader : {readIMFFixdate, readRFC850, readAsctime}) {
        if (auto fields = reader(value)) return toTime(*fields);
    }
    return std::nullopt;
}

std::string localLogStamp(system_clock::time_point t) {
    // Unlike the UTC texts above, this one goes through localtime_r, so TZ and the local zone
    // decide the fields.
    const std::time_t seconds = system_clock::to_time_t(floor<std::chrono::seconds>(t));
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[96];  // sized for any int fields, which keeps -Wformat-truncation quiet
    std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return buffer;
}

}  // namespace text
