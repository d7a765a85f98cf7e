/*
 * Checks crc16 over text: fixed results first, then that a CRC can be carried across pieces by
 * passing one piece's result as the initial value of the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "link/crc16.h"

using namespace kerrova;

namespace {

uint16_t crcOf(const std::string& text, uint16_t initial = 0) {
    return crc16(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()),
                 initial);
}

TEST(Crc16, KnownValues) {
    struct Case {
        std::string text;
        uint16_t crc;
    };
    const Case cases[] = {{"123456789", 0x2189}, {"abc", 0x58E9}, {"", 0x0000}};
    for (const Case& c : cases) EXPECT_EQ(crcOf(c.text), c.crc) << c.text;
}

TEST(Crc16, ContinuingOverPiecesEqualsOnePass) {
    const std::string text = "The probe logs when the voltage leaves its range.";
    const uint16_t whole = crcOf(text);
    // Runs up to and including the full length, so an empty first and an empty last piece are
    // covered.
    for (size_t cut = 0; cut <= text.size(); ++cut)
        EXPECT_EQ(crcOf(text.substr(cut), crcOf(text.substr(0, cut))), whole) << cut;
}

}  // namespace
