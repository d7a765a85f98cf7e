#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kerrova {

// Firmware image files: a 64-byte header, then the data. The header's
// numbers are big-endian.
namespace image {
constexpr size_t kHeaderSize = 64;
constexpr size_t kWordAOffset = 0;
constexpr size_t kNameOffset = 4;
constexpr size_t kNameSize = 32;
constexpr size_t kVersionOffset = 36;
constexpr size_t kVersionSize = 8;
constexpr size_t kDataLengthOffset = 44;
constexpr size_t kWordBOffset = 48;
constexpr size_t kDataCrcOffset = 52;
// The header CRC covers bytes 0..61 and is stored at 62.
constexpr size_t kHeaderCrcOffset = 62;
// The data pass of checkImageFile reads this much at a time.
constexpr size_t kCheckBuffer = 256;
// The largest image file taken: the download's percentage is counted in unsigned
// 32 bits as sent x 100, as the probe's program counts it, so a larger file would
// wrap round; no firmware area comes near it.
constexpr uint64_t kMaxFileSize = UINT32_MAX / 100;
// Where the images are looked for, relative to the current directory, and their
// extension (matched without regard to case, as the Windows search did).
constexpr const char* kFolder = "images";
constexpr const char* kExtension = ".img";
}  // namespace image

// What one header says.
struct FirmwareImageInfo {
    uint32_t imageWordA = 0;
    std::string path;
    std::string name;
    std::string version;
    uint32_t dataLength = 0;
    uint32_t imageWordB = 0;
    uint16_t dataCrc = 0;
};

// The image file opened for reading, or null when it cannot be read or is no
// image file at all: only a regular file of at most kMaxFileSize bytes is (a FIFO
// or a device would hang the reader or never end).
std::FILE* openImageFile(const std::string& path);

// 0 when the file's header is sound (its CRC matches) and info is filled, -1
// otherwise. info is cleared first. Reads the header only.
int readImageInfo(const std::string& path, FirmwareImageInfo& info);

// 0 when the header CRC, the data CRC and the data length are all right, -1
// otherwise. One pass over the data with a 256-byte buffer.
int checkImageFile(const std::string& path);

// The drop-down text of an image: the name, " v", the version.
std::string imageEntryText(const FirmwareImageInfo& info);

// One listed image: its drop-down text and its path, always together.
struct ImageEntry {
    std::string entry;
    std::string path;
};

// The *.img files of the folder whose header is sound, sorted by path; a missing
// or unreadable folder gives an empty list. Each path is the folder joined to the
// file name with the system's separator.
std::vector<ImageEntry> listImages(const std::string& folder = image::kFolder);

}  // namespace kerrova
