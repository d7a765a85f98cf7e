#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kerrova {

// The document's lines, packed end to end in one buffer: a log of a million lines
// costs little more than its text.
class LineStore {
public:
    size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view operator[](size_t i) const {
        size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(text_).substr(begin, ends_[i] - begin);
    }
    std::string_view back() const { return (*this)[size() - 1]; }
    void push_back(std::string_view line) {
        text_.append(line);
        ends_.push_back(text_.size());
    }
    void clear() {
        text_.clear();
        text_.shrink_to_fit();
        ends_.clear();
        ends_.shrink_to_fit();
    }
    // Bytes of text held, without separators.
    size_t textBytes() const { return text_.size(); }

private:
    std::string text_;
    std::vector<size_t> ends_;
};

}  // namespace kerrova
