/*
 * Runs HidCommDevice against a fake HID backend, so that what the device sends, opens and releases
 * can be read back from the fake. The tests queue input reports or make opens and reads fail, then
 * compare return codes: 0 for an open or for a read that timed out, -1 for a failed read, -3 for
 * no usable probe. Apart from the search tests, each one opens the device first and goes on only
 * if that succeeded. Handle counts show that no path leaves a handle behind.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <thread>

#include "link/HidCommDevice.h"
#include "protocol/Frame.h"
#include "support/FakeHid.h"
#include "support/TraceFolder.h"

using namespace kerrova;
using namespace kerrova::test;
using Clock = std::chrono::steady_clock;
using Report = FakeHidBackend::Report;

namespace {

struct HidFixture {
    // The device is built from the backend, so backend must stay declared first. Both share it,
    // which lets a test steer and inspect the fake while the device uses it.
    HidFixture() : backend(std::make_shared<FakeHidBackend>()), device(backend) {}
    std::shared_ptr<FakeHidBackend> backend;
    HidCommDevice device;
};

TEST(HidCommDevice, WritesOneElevenByteReportWithIdZero) {
    HidFixture f;
    ASSERT_EQ(f.device.open(), 0);
    Frame frame{};
    // Counting bytes from 1 show which part of the frame goes out: the report holds id 0 and bytes
    // 1 to 10, yet write returns the full frame size.
    std::iota(frame.begin(), frame.end(), uint8_t{1});
    EXPECT_EQ(f.device.write(frame.data(), kFrameSize), kFrameSize);
    const uint8_t shortFrame[] = {0xA1, 0xA2, 0xA3};
    EXPECT_EQ(f.device.write(shortFrame, 3), 3);

    auto written = f.backend->written();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], Report({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // Three bytes still make an eleven-byte report: the id, the data and seven zeros of padding.
    EXPECT_EQ(written[1], Report({0, 0xA1, 0xA2, 0xA3, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(HidCommDevice, ReadOfAFullReportGivesTheTenBytesAfterTheId) {
    HidFixture f;
    ASSERT_EQ(f.device.open(), 0);
    f.backend->queueReport({0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
    Frame buffer{};
    ASSERT_EQ(f.device.read(buffer.data(), kFrameSize, 1000), 10);
    EXPECT_EQ(buffer[0], 10);
    EXPECT_EQ(buffer[9], 19);
    // The id is stripped and ten bytes are stored; the eleventh place keeps its zero, so read
    // writes nothing past the data.
    EXPECT_EQ(buffer[10], 0);

    // A buffer smaller than the report takes only what fits.
    f.backend->queueReport({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    uint8_t small[4] = {};
    EXPECT_EQ(f.device.read(small, 4, 1000), 4);
    EXPECT_EQ(small[3], 4);
}

TEST(HidCommDevice, ReadWithNothingArrivingTimesOutWithZero) {
    HidFixture f;
    ASSERT_EQ(f.device.open(), 0);
    Frame buffer{};
    // A time-out is no failure: both a 60 ms wait and a wait of 0 return 0 and leave the device
    // open.
    EXPECT_EQ(f.device.read(buffer.data(), kFrameSize, 60), 0);
    EXPECT_EQ(f.device.read(buffer.data(), kFrameSize, 0), 0);
    EXPECT_TRUE(f.device.isOpen());
}

TEST(HidCommDevice, ReadFailureIsMinusOne) {
    HidFixture f;
    ASSERT_EQ(f.device.open(), 0);
    f.backend->failReads();
    Frame buffer{};
    EXPECT_EQ(f.device.read(buffer.data(), kFrameSize, 1000), -1);
}

TEST(HidCommDevice, CloseFromAnotherThreadEndsTheReadBeforeReleasingTheHandles) {
    HidFixture f;
    ASSERT_EQ(f.device.open(), 0);
    int result = 0;
    auto start = Clock::now();
    std::thread reader([&] {
        Frame buffer{};
        result = f.device.read(buffer.data(), kFrameSize, 20000);
    });
    // Gives the reader time to be inside its read before close is called.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    f.device.close();
    reader.join();
    EXPECT_EQ(result, -1);
    // The limit lies well under the 20 s read time-out, so passing it shows that close ended the
    // read.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(f.backend->releasedDuringRead());
    EXPECT_EQ(f.backend->liveHandles(), 0);
}

TEST(HidCommDevice, OpenFindsOnlyTheOriginalProbe) {
    struct Case {
        const char* what;
        std::vector<HidDeviceInfo> devices;
        // Positions, from 0, of the opens the fake refuses. With a single probe, 1 hits the second
        // open, the read side, after the write side has succeeded; that first handle must then be
        // released.
        std::vector<int> failingOpens;
        int result;
        std::string path;  // opened twice when found
    };
    const HidDeviceInfo keyboard{"/dev/hidraw-kbd", 0x046D, 0xC31C};
    const HidDeviceInfo otherSilabs{"/dev/hidraw-other", 0x10C4, 2};
    const Case cases[] = {
        {"no HID devices", {}, {}, -3, ""},
        {"only other devices", {keyboard, otherSilabs}, {}, -3, ""},
        {"probe among others", {keyboard, FakeHidBackend::originalProbe("/p")}, {}, 0, "/p"},
        {"write side refused, next probe taken",
         {FakeHidBackend::originalProbe("/p1"), FakeHidBackend::originalProbe("/p2")},
         {0},
         0,
         "/p2"},
        {"read side refused", {FakeHidBackend::originalProbe("/p")}, {1}, -3, ""},
    };
    for (const Case& c : cases) {
        auto backend = std::make_shared<FakeHidBackend>(c.devices);
        backend->failOpens(c.failingOpens);
        HidCommDevice device(backend);
        EXPECT_EQ(device.open(), c.result) << c.what;
        EXPECT_EQ(device.isOpen(), c.result == 0) << c.what;
        if (c.result == 0) {
            auto opened = backend->opened();
            // Guards the index below: with fewer than two opens, size() - 2 would wrap around.
            // Only the last two opens are compared, so earlier ones made during the search do not
            // matter.
            ASSERT_GE(opened.size(), 2u) << c.what;
            EXPECT_EQ(opened[opened.size() - 2], c.path) << c.what;
            EXPECT_EQ(opened.back(), c.path) << c.what;
            EXPECT_EQ(backend->liveHandles(), 2) << c.what;
        } else {
            EXPECT_EQ(backend->liveHandles(), 0) << c.what;
        }
        // Runs after failed opens too, so close must cope with a device that never opened.
        device.close();
        EXPECT_EQ(backend->liveHandles(), 0) << c.what;
    }
}

TEST(HidCommDevice, NoBackendMeansNoDevice) {
    HidCommDevice device(nullptr);
    EXPECT_EQ(device.open(), -3);
}

TEST(HidCommDevice, SearchIsTraced) {
    TraceFolder trace;
    auto backend = std::make_shared<FakeHidBackend>(std::vector<HidDeviceInfo>{
        {"/dev/hidraw-kbd", 0x046D, 0xC31C}, FakeHidBackend::originalProbe("/dev/hidraw7")});
    HidCommDevice device(backend);
    ASSERT_EQ(device.open(), 0);
    // Ids are traced in hex without leading zeros, so 0x046D appears as 46D. The write handle is
    // opened before the read handle.
    EXPECT_EQ(trace.current(),
              "CreateFile /dev/hidraw-kbd\n"
              "check for vendor and product id match\n"
              "Attributes.VendorID=46D VendorID=10C4\n"
              "Attributes.ProductID=C31C ProductID=1\n"
              "CreateFile /dev/hidraw7\n"
              "check for vendor and product id match\n"
              "Attributes.VendorID=10C4 VendorID=10C4\n"
              "Attributes.ProductID=1 ProductID=1\n"
              "Both the Product and Vendor IDs match.\n"
              "DeviceHandleWrite=100\n"
              "DeviceHandleRead=101\n"
              "Device detected\n");
}

}  // namespace
