/*
 * Pins down the order of firmware version texts and the date text made from a probe's time stamp,
 * which counts seconds from the start of 2000 in UTC. The two belong together: the device's
 * version decides whether a stamp may be moved back a day, and the calendar then decides whether
 * it is. `Formatter` supplies a device with a chosen version, and `ZoneAndClock` fixes the zone
 * and today's date, both of which can change the result.
 */
#include <gtest/gtest.h>

#include "protocol/CommandPeer.h"
#include "protocol/Timestamp.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

TEST(CompareVersions, OrdersVersionTexts) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Major and minor compare as numbers, then the suffix: "3.10" is above "3.03p" because 10 > 3,
    // and "3.1" is below "3.01p" because 1 equals 1 and no suffix comes before a letter. Text that
    // is no number counts as 0, yet an empty version is below "0".
    const Case cases[] = {
        {"3.01p", "3.01p", 0},
        {"3.02a", "3.01p", 1},
        {"3.01q", "3.01p", 1},
        {"3.1", "3.01p", -1},
        {"3", "3.01p", -1},
        {"4", "3.99z", 1},
        {"", "", 0},
        {"", "0", -1},
        {"0", "", 1},
        {"3", "3", 0},
        {"3.01p", "3", 1},
        {" +3.5", "3.5", 0},
        {"-1.0", "0.0", -1},
        {"x.1", "0.1", 0},
        {"3.10", "3.03p", 1},
        {"3.", "3.0", 0},
        {"99999999999999999999999.1", "1.1", 1},
        {"3.01\xE0", "3.01", -1},  // the suffix compares as a signed byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, so each row also covers the reverse order.
        EXPECT_EQ(compareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

// A protocol whose device reports a firmware version; no link is needed.
struct Formatter {
    explicit Formatter(const char* version)
        : device(createNetworkDevice(ProbeModel::Net, kLoopback, 1)) {
        device->firmwareVersion = version;
    }
    std::string text(uint32_t stamp) {
        std::string result = "untouched";
        // The result code is checked at every call, so callers need to compare the text alone.
        EXPECT_EQ(device->protocol.formatTimestamp(stamp, result), 0);
        return result;
    }
    std::unique_ptr<ProbeDevice> device;
};

TEST(FormatTimestamp, FirmwareVersionGatesTheDayCorrection) {
    ZoneAndClock zone("UTC", utcTime(2020, 6, 1));
    const uint32_t june2012 = probeTime(2012, 6, 15, 8, 0, 0);
    // These fit two ranges, up to 3.01p and from 3.02a to 3.03p, ends included. June of a leap
    // year is a date on which the correction shows.
    for (const char* gated : {"3.01p", "3.02a", "3.03p", "2.50", "", "3.03"}) {
        Formatter f(gated);
        EXPECT_EQ(f.text(june2012), "06/14/2012 08:00:00 AM") << gated;
    }
    // "3.02" orders before "3.02a": the end of the text comes before any letter.
    for (const char* ungated : {"3.01q", "3.03q", "3.10", "3.02", "4.00"}) {
        Formatter f(ungated);
        EXPECT_EQ(f.text(june2012), "06/15/2012 08:00:00 AM") << ungated;
    }
}

TEST(FormatTimestamp, ZeroIsTheStartOf2000InLocalTime) {
    {
        ZoneAndClock zone("EST5EDT", utcTime(2020, 6, 1));
        // Midnight UTC is 19:00 of the day before, five hours west. The gated case below shows
        // that the calendar rule looks at the UTC date: the local year 1999 is no leap year, yet a
        // day goes.
        EXPECT_EQ(Formatter("3.10").text(0), "12/31/1999 07:00:00 PM");
        // Gated: 2000 is divisible by 4 and January is not March, so a day goes.
        EXPECT_EQ(Formatter("3.01p").text(0), "12/30/1999 07:00:00 PM");
    }
    ZoneAndClock zone("UTC", utcTime(2020, 6, 1));
    EXPECT_EQ(Formatter("3.10").text(0), "01/01/2000 12:00:00 AM");
}

TEST(FormatTimestamp, DayCorrectionFollowsTheCalendar) {
    struct Case {
        uint32_t stamp;
        std::time_t now;
        const char* expected;
    };
    // Lies after every stamp in the table, so the rules that depend on today see a date already
    // past.
    const std::time_t later = utcTime(2030, 6, 1);
    const Case cases[] = {
        // Leap year, not March: a day earlier.
        {probeTime(2012, 2, 29, 12), later, "02/28/2012 12:00:00 PM"},
        {probeTime(2012, 12, 31, 12), later, "12/30/2012 12:00:00 PM"},
        // Leap year, 2 to 31 March: unchanged.
        {probeTime(2012, 3, 2, 12), later, "03/02/2012 12:00:00 PM"},
        {probeTime(2012, 3, 31, 12), later, "03/31/2012 12:00:00 PM"},
        // Leap year, 1 March: depends on today's date.
        {probeTime(2012, 3, 1, 12), later, "03/01/2012 12:00:00 PM"},
        {probeTime(2012, 3, 1, 12), utcTime(2011, 12, 1), "02/29/2012 12:00:00 PM"},
        {probeTime(2012, 3, 1, 12), utcTime(2012, 2, 10), "02/29/2012 12:00:00 PM"},
        {probeTime(2012, 3, 1, 12), utcTime(2012, 1, 1), "02/29/2012 12:00:00 PM"},
        {probeTime(2012, 3, 1, 12), utcTime(2012, 3, 1), "03/01/2012 12:00:00 PM"},
        // Year after a leap year, 1 January: only while that year has not come.
        {probeTime(2013, 1, 1, 12), later, "01/01/2013 12:00:00 PM"},
        {probeTime(2013, 1, 1, 12), utcTime(2012, 12, 31), "12/31/2012 12:00:00 PM"},
        // Other years and dates: unchanged.
        {probeTime(2013, 1, 2, 12), utcTime(2012, 12, 31), "01/02/2013 12:00:00 PM"},
        {probeTime(2013, 7, 4, 12), later, "07/04/2013 12:00:00 PM"},
        {probeTime(2014, 1, 1, 12), utcTime(2000, 1, 1), "01/01/2014 12:00:00 PM"},
    };
    ZoneAndClock zone("UTC");
    // A gated version, since with any other one all dates would stay unchanged.
    Formatter f("3.01p");
    for (const Case& c : cases) {
        // Today's date is read while formatting, so it must be set before each call.
        zone.setNow(c.now);
        EXPECT_EQ(f.text(c.stamp), c.expected) << c.stamp;
    }
}

TEST(FormatTimestamp, ExtremeStampsStillFormat) {
    ZoneAndClock zone("UTC", utcTime(2020, 6, 1));
    // The highest stamp below the all-ones value that marks the end of a log. Counted from 1970 it
    // no longer fits 32 bits. 2136 is divisible by 4 and the month is February, so the gated
    // version takes a day off.
    EXPECT_EQ(Formatter("3.10").text(0xFFFFFFFE), "02/07/2136 06:28:14 AM");
    EXPECT_EQ(Formatter("3.01p").text(0xFFFFFFFE), "02/06/2136 06:28:14 AM");
}

TEST(FormatTimestamp, WithoutADeviceFails) {
    ProbeProtocol protocol(nullptr);
    std::string text = "kept";
    // Without a device there is no version to go by: the call returns -1 and leaves the caller's
    // text alone.
    EXPECT_EQ(protocol.formatTimestamp(0, text), -1);
    EXPECT_EQ(text, "kept");
}

}  // namespace
