#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kerrova {

// The document's lines, packed end to end in blocks of text: a log of a million
// lines costs little more than its text, and growing never copies what is stored.
// The blocks grow from a small first one, each twice the last up to a size, so that
// the summary's few lines or a short log do not hold a large block for as long as
// they are shown.
class LineStore {
  public:
    static constexpr size_t kFirstBlock = 4096;
    static constexpr size_t kBlockSize = 1 << 20;

    size_t size() const { return index_.size(); }
    bool empty() const { return index_.empty(); }
    std::string_view operator[](size_t i) const {
        const Entry& e = index_[i];
        return std::string_view(blocks_[e.block]).substr(e.begin, e.length);
    }
    std::string_view back() const { return (*this)[size() - 1]; }
    void push_back(std::string_view line);
    void clear();
    // Bytes of text held.
    size_t textBytes() const { return textBytes_; }
    // Bytes of room the blocks hold for text.
    size_t blockBytes() const;

  private:
    struct Entry {
        uint32_t block;
        uint32_t begin;
        uint32_t length;
    };
    std::vector<std::string> blocks_;
    std::vector<Entry> index_;
    size_t textBytes_ = 0;
};

}  // namespace kerrova
