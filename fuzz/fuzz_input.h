// Draws values from a fuzzer's input, front to back; past its end every value is zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

    std::uint32_t u32()
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | byte();
        return value;
    }

    bool flag() { return byte() & 1; }

    // One of the values that matter most, or any value at all.
    std::uint32_t pick(std::initializer_list<std::uint32_t> likely)
    {
        std::uint8_t choice = byte();
        if (choice < likely.size())
            return likely.begin()[choice];
        return choice < 200 ? likely.begin()[choice % likely.size()] : u32();
    }

    // A block number at which something fails: never, or one of the first few.
    std::int64_t block() { return static_cast<std::int64_t>(byte() % 10) - 1; }

    // What is left, split at NUL bytes.
    std::vector<std::string> words(std::size_t most)
    {
        std::vector<std::string> words;
        if (at_ >= size_)
            return words;
        words.emplace_back();
        for (; at_ < size_; ++at_) {
            if (data_[at_] == 0) {
                if (words.size() == most)
                    break;
                words.emplace_back();
            } else {
                words.back() += static_cast<char>(data_[at_]);
            }
        }
        return words;
    }

    std::vector<std::uint8_t> rest() { return {data_ + std::min(at_, size_), data_ + size_}; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};
