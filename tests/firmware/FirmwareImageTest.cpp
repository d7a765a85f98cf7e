// The header check, the full check and the listing of image files.
#include <gtest/gtest.h>

#include <filesystem>

#include "firmware/FirmwareImage.h"
#include "firmware/ImageFiles.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// Listing needs only a sound header, acceptance also needs the data to fit it. A case can
// therefore be listed and still refused, but none here is accepted without being listed.
struct ImageCase {
    const char* what;
    std::vector<uint8_t> bytes;
    bool listed;        // readImageInfo succeeds, listImages shows it
    bool accepted;      // checkImageFile succeeds
    const char* entry;  // the drop-down text when listed
};

// Byte 62 belongs to the stored CRC itself, not to the 62 bytes it covers, so the fields stay as
// they were and only the comparison fails.
std::vector<uint8_t> withHeaderCrcBroken(std::vector<uint8_t> bytes) {
    bytes[62] ^= 0x01;
    return bytes;
}

// Byte 100 is data byte 36. The header and its CRC stay sound, while the data CRC stored at offset
// 52 no longer matches.
std::vector<uint8_t> withDataChanged(std::vector<uint8_t> bytes) {
    bytes[100] ^= 0x40;
    return bytes;
}

// The data length says one byte more than the file holds (the CRCs are sound).
std::vector<uint8_t> withLengthOff(std::vector<uint8_t> bytes) {
    // The length lies inside the 62 bytes under the header CRC, so that CRC is computed again.
    // Otherwise the file would fail as a bad header and never reach the length check. With 200
    // bytes of data the field now says 201.
    putU32(&bytes[44], getU32(&bytes[44]) + 1);
    putU16(&bytes[62], crc16(bytes.data(), 62, 0));
    return bytes;
}

// Both CRCs still match the bytes they cover, so only comparing the length field with the file
// size can refuse this file.
std::vector<uint8_t> withTrailingByte(std::vector<uint8_t> bytes) {
    bytes.push_back(0);
    return bytes;
}

std::vector<ImageCase> cases() {
    std::vector<uint8_t> shortFile = makeImage("Probe", "4.00", 0);
    // One byte less than a header. The case of 64 bytes with length 0 is the other side of this
    // limit and is accepted.
    shortFile.resize(63);
    // The version "12345678" fills bytes 36 to 43 with no zero byte, and the length field starts
    // right behind it at 44. A reader that looked for a terminator would run on into the length.
    return {
        {"short file", shortFile, false, false, ""},
        {"empty file", {}, false, false, ""},
        {"bad header CRC", withHeaderCrcBroken(makeImage("Probe", "4.00", 200)), false, false, ""},
        {"data changed after listing", withDataChanged(makeImage("Probe", "4.00", 200)), true,
         false, "Probe v4.00"},
        {"length field above the data", withLengthOff(makeImage("Probe", "4.00", 200)), true, false,
         "Probe v4.00"},
        {"a byte more than the length", withTrailingByte(makeImage("Probe", "4.00", 200)), true,
         false, "Probe v4.00"},
        {"64 bytes, length 0", makeImage("Empty", "0.01", 0), true, true, "Empty v0.01"},
        {"Probe v2.05", makeImage("Probe", "2.05", 936), true, true, "Probe v2.05"},
        {"8-character version", makeImage("NET probe", "12345678", 10), true, true,
         "NET probe v12345678"},
    };
}

TEST(FirmwareImage, EdgeCasesOfPart61) {
    TempDir dir;
    for (const ImageCase& c : cases()) {
        SCOPED_TRACE(c.what);
        // Every case writes to the same path, so the folder holds one file at a time and the
        // listing has one entry or none.
        const std::string path = dir.file("case.img");
        writeImage(path, c.bytes);
        FirmwareImageInfo info;
        // A leftover value shows whether a failed read clears the caller's struct or just leaves
        // it alone.
        info.name = "left over";
        EXPECT_EQ(readImageInfo(path, info), c.listed ? 0 : -1);
        if (c.listed) {
            EXPECT_EQ(imageEntryText(info), c.entry);
            EXPECT_EQ(info.path, path);
        } else {
            // Cleared first, whatever happens.
            EXPECT_EQ(info.name, "");
            EXPECT_EQ(info.path, "");
        }
        EXPECT_EQ(checkImageFile(path), c.accepted ? 0 : -1);
        const auto listed = listImages(dir.path());
        // Guards listed[0] below. If it fails, the test ends and the remaining cases do not run.
        ASSERT_EQ(listed.size(), c.listed ? 1u : 0u);
        if (c.listed) {
            EXPECT_EQ(listed[0].entry, c.entry);
            EXPECT_EQ(listed[0].path, path);
        }
    }
}

TEST(FirmwareImage, HeaderFieldsAreRead) {
    TempDir dir;
    const std::string path = dir.file("probe.img");
    auto bytes = makeImage("Probe", "4.00", 936);
    writeImage(path, bytes);
    FirmwareImageInfo info;
    ASSERT_EQ(readImageInfo(path, info), 0);
    EXPECT_EQ(info.imageWordA, 0xA5A50001u);
    // The name and version end at the zero padding of their fields, so the strings come back
    // without trailing zero bytes.
    EXPECT_EQ(info.name, "Probe");
    EXPECT_EQ(info.version, "4.00");
    EXPECT_EQ(info.dataLength, 936u);
    EXPECT_EQ(info.imageWordB, 0x00C0FFEEu);
    EXPECT_EQ(info.dataCrc, getU16(&bytes[52]));
}

TEST(FirmwareImage, MissingFilesAndFolders) {
    TempDir dir;
    FirmwareImageInfo info;
    EXPECT_EQ(readImageInfo(dir.file("none.img"), info), -1);
    EXPECT_EQ(checkImageFile(dir.file("none.img")), -1);
    // A missing folder and an empty one look the same to the caller: an empty list.
    EXPECT_TRUE(listImages(dir.file("no-such-folder")).empty());
    EXPECT_TRUE(listImages(dir.path()).empty());
}

// Sorted by path, entry and path in step; only *.img files (any case), no folders.
TEST(FirmwareImage, ListingIsSortedByPathAndKeepsEntriesWithTheirPaths) {
    TempDir dir;
    const std::string folder = dir.file("images");
    std::filesystem::create_directory(folder);
    writeImage(folder + "/probe-4.00.img", makeImage("Probe", "4.00", 100));
    writeImage(folder + "/a-old.img", makeImage("Old", "1.00", 50));
    writeImage(folder + "/LOUD.IMG", makeImage("Loud", "2.00", 10));
    writeImage(folder + "/broken.img", withHeaderCrcBroken(makeImage("Broken", "9", 1)));
    // The content is a sound image, so only the file name keeps it out. The folder dir.img is the
    // opposite case: its name fits, but it is not a file.
    writeImage(folder + "/notes.txt", makeImage("Text", "1", 1));
    std::filesystem::create_directory(folder + "/dir.img");
    const auto listed = listImages(folder);
    ASSERT_EQ(listed.size(), 3u);
    // The order is by byte value, so the capital L (0x4C) sorts before the small a (0x61).
    // Ignoring case would put a-old.img first.
    EXPECT_EQ(listed[0].path, folder + "/LOUD.IMG");
    EXPECT_EQ(listed[0].entry, "Loud v2.00");
    EXPECT_EQ(listed[1].path, folder + "/a-old.img");
    EXPECT_EQ(listed[1].entry, "Old v1.00");
    EXPECT_EQ(listed[2].path, folder + "/probe-4.00.img");
    EXPECT_EQ(listed[2].entry, "Probe v4.00");
}

// Relative to the current directory, as the dialog searches: "images/NAME".
TEST(FirmwareImage, DefaultFolderIsImagesUnderTheCurrentDirectory) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("images"));
    writeImage(dir.file("images/probe-4.00.img"), makeImage("Probe", "4.00", 100));
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const auto listed = listImages();
    // The current directory belongs to the whole process. It is set back before the ASSERT,
    // because a failing ASSERT leaves the test at once and later tests would then run in the
    // temporary folder.
    std::filesystem::current_path(before);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].path, "images/probe-4.00.img");
    EXPECT_EQ(listed[0].entry, "Probe v4.00");
}

}  // namespace
