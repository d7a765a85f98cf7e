/*
 * Stores lines as slices of text blocks: push_back adds the text to the last block and records its
 * block number, offset and length in the index, from which the accessors build their views.
 */
#include "document/LineStore.h"

#include <algorithm>

namespace kerrova {

void LineStore::push_back(std::string_view line) {
    // A line is never split across blocks, and because the room is reserved first, the append
    // below never reallocates.
    if (blocks_.empty() || blocks_.back().size() + line.size() > blocks_.back().capacity()) {
        const size_t next =
            blocks_.empty() ? kFirstBlock : std::min(kBlockSize, blocks_.back().capacity() * 2);
        blocks_.emplace_back();
        // A line longer than the planned block gets a block with room for all of it.
        blocks_.back().reserve(std::max(next, line.size()));
    }
    std::string& block = blocks_.back();
    index_.push_back({static_cast<uint32_t>(blocks_.size() - 1),
                      static_cast<uint32_t>(block.size()), static_cast<uint32_t>(line.size())});
    block.append(line);
    textBytes_ += line.size();
}

size_t LineStore::blockBytes() const {
    size_t bytes = 0;
    for (const std::string& block : blocks_) bytes += block.capacity();
    return bytes;
}

void LineStore::clear() {
    blocks_.clear();
    // clear alone would keep the vector's own capacity.
    blocks_.shrink_to_fit();
    index_.clear();
    index_.shrink_to_fit();
    textBytes_ = 0;
}

}  // namespace kerrova
