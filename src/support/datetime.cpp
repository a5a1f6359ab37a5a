#include "support/datetime.h"

#include "support/format.h"
#include "support/platform.h"

int readLocalDateTime(LocalDateTime* moment) {
    if (moment == nullptr)
        return -1;
    PlatformDateTime now{};
    if (platformLocalDateTime(&now) != 0)
        return -1;
    moment->year = now.year;
    moment->month = now.month;
    moment->day = now.day;
    moment->weekday = now.weekday;
    moment->hour = now.hour;
    moment->minute = now.minute;
    moment->second = now.second;
    moment->millisecond = now.hundredths * 10;  // the clock only knows hundredths
    return 0;
}

char* formatDateTimeStamp(char* buffer, int size, const LocalDateTime& moment) {
    // The formatter reads a limit below 1 as none; here it is a buffer size.
    if (buffer == nullptr || size < 1)
        return buffer;
    formatText(buffer, size, "%i/%i/%i %i:%02i:%02i:%03i", moment.year, moment.month, moment.day, moment.hour,
               moment.minute, moment.second, moment.millisecond);
    return buffer;
}

char* formatTimestamp(char* buffer, int size) {
    // Zero fields stand in when the platform cannot tell the time, so its
    // failure needs no handling here.
    LocalDateTime moment{};
    (void)readLocalDateTime(&moment);
    return formatDateTimeStamp(buffer, size, moment);
}
