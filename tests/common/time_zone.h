// A test's own local time zone, for what must not depend on it: set for the
// record's lifetime, the zone before put back after.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

class LocalTimeZone {
public:
    // A POSIX zone such as "XST-12" (twelve hours ahead of UTC), which needs no zone files.
    explicit LocalTimeZone(const char* zone) {
        if (const char* before = std::getenv("TZ"))
            before_ = before;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~LocalTimeZone() {
        if (before_)
            ::setenv("TZ", before_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    LocalTimeZone(const LocalTimeZone&) = delete;
    LocalTimeZone& operator=(const LocalTimeZone&) = delete;

    // Hours the local clock is ahead of UTC at `moment`.
    static int hoursAhead(std::time_t moment) {
        std::tm local{};
        std::tm utc{};
        ::localtime_r(&moment, &local);
        ::gmtime_r(&moment, &utc);
        return static_cast<int>((::timegm(&local) - ::timegm(&utc)) / 3600);
    }

private:
    std::optional<std::string> before_;
};
