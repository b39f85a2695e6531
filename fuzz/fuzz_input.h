// Reads a fuzz input front to back: single bytes, little-endian integers and
// runs of bytes. Past the end every read gives zeros or an empty run, so a
// target never has to check the length itself, and a seed written by hand
// reads in the order its bytes stand.
#ifndef ELO_FUZZ_FUZZ_INPUT_H
#define ELO_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace elo::fuzzing {

class FuzzInput {
public:
    FuzzInput(const uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ == size_; }
    std::size_t remaining() const { return size_ - at_; }

    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

    uint16_t u16() {
        const auto low = byte();
        return static_cast<uint16_t>(low | byte() << 8);
    }

    uint32_t u32() {
        const uint32_t low = u16();
        return low | static_cast<uint32_t>(u16()) << 16;
    }

    int32_t i32() { return static_cast<int32_t>(u32()); }

    // The next `n` bytes, or as many as are left.
    std::span<const uint8_t> bytes(std::size_t n) {
        const std::size_t taken = n < remaining() ? n : remaining();
        const std::span<const uint8_t> run(data_ + at_, taken);
        at_ += taken;
        return run;
    }

private:
    const uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace elo::fuzzing

#endif  // ELO_FUZZ_FUZZ_INPUT_H
