/*
 * Loads device lists from text files into a DeviceManager, changes the devices in memory, saves
 * them and compares the file byte for byte. Lines that make no device are held in the manager
 * between load and save, so a user's notes survive, while serial numbers come from the devices and
 * not from the text. The temperature unit is kept apart from the list, as the presence of a marker
 * file in the same folder. Each test works in a temporary folder of its own.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "devices/DeviceListFile.h"
#include "link/UDPCommController.h"
#include "support/TestSupport.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// Real network devices; USB devices recorded by the model asked for (their
// transport is never opened here).
struct RecordingFactory {
    // The USB callback captures this object, so the object must outlive the factory it returns.
    DeviceFactory factory() {
        DeviceFactory f;
        f.usb = [this](ProbeModel model) {
            usbModels.push_back(model);
            // The device is labelled Usb whatever its transport object is, so the tests can check
            // the kind without any hardware.
            return std::make_unique<ProbeDevice>(model, TransportKind::Usb,
                                                 std::make_unique<UDPCommController>(0, 0));
        };
        f.network = createNetworkDevice;
        return f;
    }
    std::vector<ProbeModel> usbModels;
};

TEST(DeviceListFile, LoadsUsbAndAddressLinesIgnoringTheSerialNumber) {
    TempDir dir;
    writeFile(dir.file("Connect.txt"),
              "USB (00012345)\n192.168.1.50 2300 (-1)\r\n10.0.0.7 80 (00000042)\n"
              "10.0.0.8\t81 (00000043)\n");  // a tab, as a hand-edited list may have
    DeviceManager manager;
    RecordingFactory recording;
    // Four lines make four devices, though the endings are mixed (LF and CRLF) and one line
    // separates its fields with a tab.
    EXPECT_EQ(loadSettings(manager, dir.path(), recording.factory()), 4);
    ASSERT_EQ(manager.count(), 4);
    EXPECT_EQ(manager.deviceAt(3)->peerPort(), 81);
    EXPECT_EQ(recording.usbModels, std::vector<ProbeModel>{ProbeModel::Original});
    EXPECT_EQ(manager.deviceAt(0)->transportKind, TransportKind::Usb);
    ProbeDevice* net = manager.deviceAt(1);
    EXPECT_EQ(net->model, ProbeModel::Net);
    // The address is held with its first number in the highest byte: C0.A8.01.32 is 192.168.1.50.
    EXPECT_EQ(net->peerAddress(), 0xC0A80132u);
    EXPECT_EQ(net->peerPort(), 2300);
    EXPECT_EQ(net->serialNumber, 0);  // learnt anew when it connects
    EXPECT_EQ(manager.deviceAt(2)->peerPort(), 80);
    // No marker file in the folder means Fahrenheit. Loading also must not count as a change to
    // the list, nor select a device.
    EXPECT_FALSE(manager.celsius);
    EXPECT_FALSE(manager.listChanged);
    EXPECT_EQ(manager.current, nullptr);
}

TEST(DeviceListFile, LinesOfNeitherFormAreSkipped) {
    TempDir dir;
    // A commented-out device whose tail would look like a device if the line were
    // read in pieces.
    const std::string longLine =
        "# 192.168.1.50 2300 (00000001)" + std::string(60, ' ') + "10.1.1.1 9";
    writeFile(dir.file("Connect.txt"),
              "usb\n"                 // case matters
              "192.168.1 2300 (1)\n"  // three numbers only
              "300.1.1.1 2300 (1)\n"  // not an address
              "10.0.0.1 70000 (1)\n"  // not a port
              "\n" +
                  longLine + "\n192.168.1.50 2300 (00000001)\n");
    DeviceManager manager;
    RecordingFactory recording;
    EXPECT_EQ(loadDeviceList(manager, dir.file("Connect.txt"), recording.factory()), 1);
    ASSERT_EQ(manager.count(), 1);
    EXPECT_EQ(manager.deviceAt(0)->peerAddress(), 0xC0A80132u);
    // The four malformed lines, the empty one and the long comment are kept for the next save;
    // only the last line became a device.
    EXPECT_EQ(manager.keptLines.size(), 6u);
}

// A kept line holds its place relative to the devices around it, so it must neither move nor
// vanish when they are removed or added. Its own line ending is kept too, even where it differs
// from the rest of the file.
TEST(DeviceListFile, LinesThatMadeNoDeviceAreWrittenBackInPlace) {
    TempDir dir;
    const std::string longComment =
        "# old panel: 10.0.0.99 2300 (00000007)" + std::string(80, '-') + "10.1.1.1 9";
    const std::string original =
        "# probes of the plant\n"
        "10.0.0.7 80 (00000001)\n"
        "panel-b.local 2300 (00000002)\n"  // a host name
        "\n"
        "10.0.0.8 81 (00000003)\n"
        "10.0.0.1 70000 (1)\r\n"  // a port out of range, with its CR
        + longComment +
        "\n"
        "10.0.0.9 82 (00000004)\n"
        "# end\n";
    writeFile(dir.file("Connect.txt"), original);
    DeviceManager manager;
    EXPECT_EQ(loadDeviceList(manager, dir.file("Connect.txt")), 3);
    const int serials[] = {1, 3, 4};  // learnt when they connect
    // Loading leaves the serial numbers at 0, so without this the save would write (00000000) and
    // the comparison with the original would fail.
    for (int i = 0; i < 3; ++i) manager.deviceAt(i)->serialNumber = serials[i];

    // Saved unchanged, the file comes back as it was.
    ASSERT_TRUE(saveDeviceList(manager, dir.file("Connect.txt")));
    EXPECT_EQ(readFile(dir.file("Connect.txt")), original);

    // Remove the middle device, add one: the user's lines stay where they were.
    manager.removeDeviceAt(1);
    // 0x0A00000A is 10.0.0.10. The new device goes after the last kept line, and with no serial
    // number learnt yet it is written as (00000000).
    manager.addDevice(createNetworkDevice(ProbeModel::Net, 0x0A00000A, 83));
    ASSERT_TRUE(saveDeviceList(manager, dir.file("Connect.txt")));
    EXPECT_EQ(readFile(dir.file("Connect.txt")),
              "# probes of the plant\n"
              "10.0.0.7 80 (00000001)\n"
              "panel-b.local 2300 (00000002)\n"
              "\n"
              "10.0.0.1 70000 (1)\r\n" +
                  longComment +
                  "\n"
                  "10.0.0.9 82 (00000004)\n"
                  "# end\n"
                  "10.0.0.10 83 (00000000)\n");

    // Removing the first device moves its lines up to the top.
    manager.removeDeviceAt(0);
    ASSERT_TRUE(saveDeviceList(manager, dir.file("Connect.txt")));
    DeviceManager again;
    EXPECT_EQ(loadDeviceList(again, dir.file("Connect.txt")), 2);
    // Searching backwards from position 0 can match only at the start, so this checks what the
    // file begins with: the two notes that stood around the removed device are now adjacent.
    EXPECT_EQ(readFile(dir.file("Connect.txt"))
                  .rfind("# probes of the plant\n"
                         "panel-b.local 2300 (00000002)\n",
                         0),
              0u);
}

TEST(DeviceListFile, MissingFileGivesAnEmptyList) {
    TempDir dir;
    DeviceManager manager;
    EXPECT_EQ(loadSettings(manager, dir.path()), 0);
    EXPECT_EQ(manager.count(), 0);
}

// The first device's 99 is forgotten on loading and comes back as zeros. Numbers are padded to
// eight digits, 12345 becoming 00012345, but -1 is written bare.
TEST(DeviceListFile, SaveWritesTheSerialNumbersTheDevicesHoldNow) {
    TempDir dir;
    writeFile(dir.file("Connect.txt"), "192.168.1.50 2300 (00000099)\n10.0.0.7 80 (-1)\n");
    DeviceManager manager;
    loadDeviceList(manager, dir.file("Connect.txt"));
    manager.deviceAt(1)->serialNumber = -1;
    manager.addDevice(createNetworkDevice(ProbeModel::Net, 0x0A000008, 2301));
    manager.deviceAt(2)->serialNumber = 12345;
    ASSERT_TRUE(saveDeviceList(manager, dir.file("Connect.txt")));
    EXPECT_EQ(readFile(dir.file("Connect.txt")),
              "192.168.1.50 2300 (00000000)\n10.0.0.7 80 (-1)\n10.0.0.8 2301 (00012345)\n");

    // What was written loads back as the same list.
    DeviceManager again;
    EXPECT_EQ(loadDeviceList(again, dir.file("Connect.txt")), 3);
}

// Saving with no devices reports false and writes nothing, so a list that was never loaded cannot
// wipe the user's file.
TEST(DeviceListFile, EmptyListLeavesTheFileAsItWas) {
    TempDir dir;
    writeFile(dir.file("Connect.txt"), "10.0.0.7 80 (00000001)\n");
    DeviceManager manager;
    EXPECT_FALSE(saveDeviceList(manager, dir.file("Connect.txt")));
    EXPECT_EQ(readFile(dir.file("Connect.txt")), "10.0.0.7 80 (00000001)\n");
}

TEST(DeviceListFile, CrashBeforeTheRenameLeavesTheOldFileIntact) {
    TempDir dir;
    writeFile(dir.file("Connect.txt"), "10.0.0.7 80 (00000001)\n");
    DeviceManager manager;
    manager.addDevice(createNetworkDevice(ProbeModel::Net, 0x0A000009, 81));
    std::string seenBeforeRename;
    // The callback runs once the new text is ready but before it takes the file's name. Returning
    // false stops the save there, so the path must show the old text both inside the callback and
    // afterwards.
    EXPECT_FALSE(saveDeviceList(manager, dir.file("Connect.txt"), [&] {
        seenBeforeRename = readFile(dir.file("Connect.txt"));
        return false;  // the power goes here
    }));
    EXPECT_EQ(seenBeforeRename, "10.0.0.7 80 (00000001)\n");
    EXPECT_EQ(readFile(dir.file("Connect.txt")), "10.0.0.7 80 (00000001)\n");
}

TEST(DeviceListFile, TogglingTheUnitTwiceLeavesNoMarker) {
    TempDir dir;
    DeviceManager manager;
    loadSettings(manager, dir.path());
    EXPECT_FALSE(manager.celsius);
    toggleTemperatureUnit(manager, dir.path());
    EXPECT_TRUE(manager.celsius);
    EXPECT_TRUE(fileExists(dir.file("Celcius")));

    // A second manager stands for the next start of the program: it can learn the unit only from
    // the folder.
    DeviceManager restarted;
    loadSettings(restarted, dir.path());
    EXPECT_TRUE(restarted.celsius);

    toggleTemperatureUnit(manager, dir.path());
    EXPECT_FALSE(manager.celsius);
    EXPECT_FALSE(fileExists(dir.file("Celcius")));
}

TEST(DeviceListFile, FileExistsMeansReadable) {
    TempDir dir;
    EXPECT_FALSE(fileExists(dir.file("nothing")));
    // Empty on purpose: being readable is what counts, not having content.
    writeFile(dir.file("something"), "");
    EXPECT_TRUE(fileExists(dir.file("something")));
    EXPECT_FALSE(fileExists(dir.path()));  // a folder is not a file
}

TEST(DeviceListFile, AFolderNamedLikeTheMarkerIsNeitherReadNorRemoved) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("Celcius"));
    DeviceManager manager;
    loadSettings(manager, dir.path());
    EXPECT_FALSE(manager.celsius);
    // Set by hand, because the folder was not taken for a marker. The toggle now goes towards
    // removing the marker, and must leave the directory standing while the unit still changes in
    // memory.
    manager.celsius = true;
    toggleTemperatureUnit(manager, dir.path());
    EXPECT_FALSE(manager.celsius);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("Celcius")));
}

// The save replaces the file the link points to, not the link itself, and the new file takes over
// the owner-only permissions of the old one.
TEST(DeviceListFile, SaveWritesThroughALinkAndKeepsThePermissions) {
    TempDir dir;
    writeFile(dir.file("real.txt"), "10.0.0.7 80 (00000001)\n");
    std::filesystem::permissions(dir.file("real.txt"), std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_write);
    std::filesystem::create_symlink(dir.file("real.txt"), dir.file("Connect.txt"));
    DeviceManager manager;
    manager.addDevice(createNetworkDevice(ProbeModel::Net, 0x0A000009, 81));
    ASSERT_TRUE(saveDeviceList(manager, dir.file("Connect.txt")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("Connect.txt")));
    EXPECT_EQ(readFile(dir.file("real.txt")), "10.0.0.9 81 (00000000)\n");
    EXPECT_EQ(std::filesystem::status(dir.file("real.txt")).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
