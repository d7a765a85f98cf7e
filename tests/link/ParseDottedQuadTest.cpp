/*
 * Runs parseDottedQuad over a table of accepted and rejected texts, comparing both the return
 * value and the address it writes.
 */
#include <gtest/gtest.h>

#include "link/parseDottedQuad.h"

using kerrova::parseDottedQuad;

namespace {

struct Case {
    const char* text;
    int result;
    uint32_t address;
};

TEST(ParseDottedQuad, Table) {
    const Case cases[] = {
        {"192.168.1.10", 1, 0xC0A8010A},
        {"0.0.0.0", 1, 0},
        {"255.255.255.255", 1, 0xFFFFFFFF},
        {"10.0.0.1:80", 1, 0x0A000001},
        {" 10. 0.0.+1", 1, 0x0A000001},  // blanks and a sign before each number, as %d reads
        {"256.1.1.1", 0, 0},
        {"1.2.3", 0, 0},
        {"-1.2.3.4", 0, 0},
        {"1.2.3.256", 0, 0},
        {"1..2.3", 0, 0},
        {"", 0, 0},
        {"a.b.c.d", 0, 0},
        {"1 .2.3.4", 0, 0},
        {"99999999999999999999.1.1.1", 0, 0},
    };
    for (const Case& c : cases) {
        // Starts nonzero, so the 0 expected for rejected text proves that the parser writes the
        // address on failure too.
        uint32_t address = 0xDEADBEEF;
        EXPECT_EQ(parseDottedQuad(c.text, address), c.result) << c.text;
        EXPECT_EQ(address, c.address) << c.text;
    }
}

}  // namespace
