// The local date-time stamp of the access log.
#pragma once

#include <cstdint>

struct LocalDateTime {
    std::int32_t year;
    std::int32_t month;        // 1..12
    std::int32_t day;          // 1..31
    std::int32_t weekday;      // as the platform reports it; unused
    std::int32_t hour;         // 0..23
    std::int32_t minute;       // 0..59
    std::int32_t second;       // 0..59
    std::int32_t millisecond;  // hundredths times 10: 0..990
};

[[nodiscard]] int readLocalDateTime(LocalDateTime* moment);  // 0, or -1 leaving it untouched

// Writes "year/month/day hour:minute:second:millisecond" into `buffer`.
char* formatTimestamp(char* buffer, int size);

// The stamp of a given moment, cut to fit `size` bytes; a size below 1 writes
// nothing. Returns `buffer`.
char* formatDateTimeStamp(char* buffer, int size, const LocalDateTime& moment);
