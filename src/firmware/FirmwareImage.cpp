#include "firmware/FirmwareImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "base/ByteOrder.h"
#include "link/crc16.h"

namespace kerrova {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openRaw(const std::string& path) {
    return File(openImageFile(path));
}

// Reads the header as one block and checks its CRC.
bool readHeader(std::FILE* file, uint8_t (&header)[image::kHeaderSize]) {
    if (std::fread(header, 1, image::kHeaderSize, file) != image::kHeaderSize) return false;
    return crc16(header, static_cast<int>(image::kHeaderCrcOffset), 0) ==
           getU16(header + image::kHeaderCrcOffset);
}

// A text field ended by a zero byte within the field, or by the field's end.
std::string fieldText(const uint8_t* field, size_t size) {
    const char* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, size));
}

bool hasImageExtension(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == image::kExtension;
}

}  // namespace

std::FILE* openImageFile(const std::string& path) {
    // Without waiting: opening a FIFO would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<uint64_t>(info.st_size) > image::kMaxFileSize) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) ::close(fd);
    return file;
}

int readImageInfo(const std::string& path, FirmwareImageInfo& info) {
    info = FirmwareImageInfo{};
    uint8_t header[image::kHeaderSize];
    {
        File file = openRaw(path);
        if (!file) return -1;
        if (!readHeader(file.get(), header)) return -1;
    }
    info.path = path;
    info.name = fieldText(header + image::kNameOffset, image::kNameSize);
    info.version = fieldText(header + image::kVersionOffset, image::kVersionSize);
    info.imageWordA = getU32(header + image::kWordAOffset);
    info.dataLength = getU32(header + image::kDataLengthOffset);
    info.imageWordB = getU32(header + image::kWordBOffset);
    info.dataCrc = getU16(header + image::kDataCrcOffset);
    return 0;
}

int checkImageFile(const std::string& path) {
    File file = openRaw(path);
    if (!file) return -1;
    uint8_t header[image::kHeaderSize];
    if (!readHeader(file.get(), header)) return -1;
    uint8_t buffer[image::kCheckBuffer];
    uint16_t crc = 0;
    // Counted in 64 bits: a file past 4 GiB must not wrap round to the right length.
    uint64_t count = 0;
    for (;;) {
        size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        if (got == 0) break;
        crc = crc16(buffer, static_cast<int>(got), crc);
        count += got;
        // A file that grows while it is read is no image of the size it said.
        if (count > image::kMaxFileSize) return -1;
    }
    const bool readError = std::ferror(file.get()) != 0;
    file.reset();
    if (readError) return -1;
    return crc == getU16(header + image::kDataCrcOffset) &&
                   count == getU32(header + image::kDataLengthOffset)
               ? 0
               : -1;
}

std::string imageEntryText(const FirmwareImageInfo& info) {
    return info.name + " v" + info.version;
}

std::vector<ImageEntry> listImages(const std::string& folder) {
    std::vector<ImageEntry> images;
    std::error_code error;
    std::filesystem::directory_iterator files(folder, error);
    // Advanced with an error code: the ranged loop would throw on a failing step.
    for (const std::filesystem::directory_iterator end; !error && files != end;
         files.increment(error)) {
        const std::filesystem::directory_entry& file = *files;
        std::error_code typeError;
        if (!hasImageExtension(file.path()) || !file.is_regular_file(typeError)) continue;
        // The folder as given, joined to the file name: "images/probe-4.00.img".
        const std::string path = (std::filesystem::path(folder) / file.path().filename()).string();
        FirmwareImageInfo info;
        if (readImageInfo(path, info) == 0) images.push_back({imageEntryText(info), path});
    }
    // The entry and its path travel together, so sorting keeps them in step.
    std::sort(images.begin(), images.end(),
              [](const ImageEntry& a, const ImageEntry& b) { return a.path < b.path; });
    return images;
}

}  // namespace kerrova
