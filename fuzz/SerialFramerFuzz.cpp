// Feeds arbitrary bytes through SerialFramer's append and extract in pieces of
// varying size, and checks that whatever comes out is a payload that survives
// another trip through encode; and that feed, byte by byte, yields exactly what
// append and extract after every byte yield.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/TraceLog.h"
#include "link/SerialFramer.h"

using kerrova::SerialFramer;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void roundTrip(const uint8_t* payload, int size) {
    SerialFramer framer;
    uint8_t line[SerialFramer::kMaxEncodedSize];
    int n = framer.encode(payload, size, line, sizeof line);
    check(n >= size + 5 && n <= SerialFramer::kMaxEncodedSize);
    framer.append(line, n);
    auto again = framer.extract();
    check(again && static_cast<int>(again->size()) == size &&
          std::memcmp(again->data(), payload, static_cast<size_t>(size)) == 0);
}

void feedMatchesAppendAndExtract(const uint8_t* data, size_t size) {
    SerialFramer byByte, fed;
    for (size_t i = 0; i < size; ++i) {
        byByte.append(&data[i], 1);
        auto expected = byByte.extract();
        auto got = fed.feed(data[i]);
        check(expected.has_value() == got.has_value());
        if (expected)
            check(expected->size() == got->size() &&
                  std::memcmp(expected->data(), got->data(), got->size()) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The framer traces every frame it reads; keep that out of the working folder.
    auto dir = std::filesystem::temp_directory_path() / "kerrova-fuzz-trace";
    std::filesystem::create_directories(dir);
    kerrova::tracelog::setDirectory(dir.string());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    feedMatchesAppendAndExtract(data + 1, size - 1);
    // The first byte chooses how the rest is cut into appends: 0 means all at once.
    const size_t piece = data[0] == 0 ? size : data[0];
    SerialFramer framer;
    for (size_t at = 1; at < size; at += piece) {
        size_t count = size - at < piece ? size - at : piece;
        framer.append(data + at, static_cast<int>(count));
        check(framer.accumulated() >= 0 &&
              framer.accumulated() <= SerialFramer::kAccumulationCapacity);
        while (auto payload = framer.extract()) {
            check(payload->size() <= static_cast<size_t>(SerialFramer::kPayloadCapacity));
            uint8_t copy[SerialFramer::kPayloadCapacity];
            std::memcpy(copy, payload->data(), payload->size());
            roundTrip(copy, static_cast<int>(payload->size()));
        }
    }
    return 0;
}
