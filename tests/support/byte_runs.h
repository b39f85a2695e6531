// Byte runs as the driver's tests build them: a packet's bytes, runs and
// scripts joined end to end, and noise that holds no report.
#ifndef ELO_TESTS_SUPPORT_BYTE_RUNS_H
#define ELO_TESTS_SUPPORT_BYTE_RUNS_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "fake_host.h"

namespace elo::testing {

inline std::vector<uint8_t> bytesOf(const Packet &packet) {
    return {packet.begin(), packet.end()};
}

// The parts one after another: byte runs, traces, scripts.
template <typename Item>
std::vector<Item> join(std::initializer_list<std::vector<Item>> parts) {
    std::vector<Item> all;
    for (const std::vector<Item> &part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// n bytes in which no 'U' is directly followed by 'T' (there is no 'U' at
// all), so that they begin no report and no reply; `salt` varies them.
inline std::vector<uint8_t> noise(std::size_t n, uint8_t salt = 0) {
    std::vector<uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto byte = static_cast<uint8_t>(i * 37 + 11 + salt);
        bytes[i] = byte == 'U' ? 'V' : byte;
    }
    return bytes;
}

}  // namespace elo::testing

#endif  // ELO_TESTS_SUPPORT_BYTE_RUNS_H
