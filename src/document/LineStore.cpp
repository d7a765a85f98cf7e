#include "document/LineStore.h"

namespace kerrova {

void LineStore::push_back(std::string_view line) {
    if (blocks_.empty() || blocks_.back().size() + line.size() > blocks_.back().capacity()) {
        blocks_.emplace_back();
        blocks_.back().reserve(line.size() > kBlockSize ? line.size() : kBlockSize);
    }
    std::string& block = blocks_.back();
    index_.push_back({static_cast<uint32_t>(blocks_.size() - 1),
                      static_cast<uint32_t>(block.size()), static_cast<uint32_t>(line.size())});
    block.append(line);
    textBytes_ += line.size();
}

void LineStore::clear() {
    blocks_.clear();
    blocks_.shrink_to_fit();
    index_.clear();
    index_.shrink_to_fit();
    textBytes_ = 0;
}

}  // namespace kerrova
