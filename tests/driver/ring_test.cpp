// The receive ring on its own: reset, put, peek and take, the advance rule at
// the end of data, a full ring that refuses bytes, and counts of zero or less.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "elo_internal.h"

namespace elo::testing {
namespace {

constexpr std::size_t kSize = BYTE_RING_SIZE;

class Ring : public ::testing::Test {
protected:
    // The ring starts dirty, as host memory would, then is placed empty.
    void SetUp() override {
        std::memset(&ring, 0xA5, sizeof ring);
        place(0);
    }

    // Empties the ring at a chosen index and leaves the old bytes in data. Equal positions alone
    // could also mean a full ring, so the count has to be set with them.
    void place(std::size_t index) {
        ring.readPos = ring.data + index;
        ring.writePos = ring.data + index;
        ring.count = 0;
    }

    std::size_t readIndex() const { return static_cast<std::size_t>(ring.readPos - ring.data); }
    std::size_t writeIndex() const { return static_cast<std::size_t>(ring.writePos - ring.data); }

    void put(const std::vector<uint8_t> &bytes) {
        ringPut(&ring, bytes.data(), static_cast<int32_t>(bytes.size()));
    }

    // Asks for as many bytes as a ring can hold and cuts the result to the number copied. It
    // leaves the ring unchanged, so a test can call it between other steps.
    std::vector<uint8_t> peekAll() const {
        std::vector<uint8_t> out(kSize);
        out.resize(static_cast<std::size_t>(ringPeek(&ring, out.data(), static_cast<int32_t>(kSize))));
        return out;
    }

    ByteRing ring;
};

// Values count up from first and start again after 255: sequence(3, 0xFF) gives 0xFF, 0x00, 0x01.
std::vector<uint8_t> sequence(std::size_t n, uint8_t first = 1) {
    std::vector<uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<uint8_t>(first + i);
    }
    return bytes;
}

TEST_F(Ring, ResetZeroesEveryByteAndPutsBothPositionsAtTheStart) {
    // The positions and the count disagree on purpose, so the reset has to set all three and
    // cannot derive one from another.
    ring.readPos = ring.data + 100;
    ring.writePos = ring.data + 7000;
    ring.count = 1234;
    ringReset(&ring);
    EXPECT_EQ(ring.readPos, ring.data);
    EXPECT_EQ(ring.writePos, ring.data);
    EXPECT_EQ(ring.count, 0);
    // SetUp filled data with 0xA5, so a byte that the reset skipped is counted here. One total
    // gives one failure message instead of thousands.
    std::size_t nonZero = 0;
    for (const uint8_t byte : ring.data) {
        nonZero += byte != 0 ? 1 : 0;
    }
    EXPECT_EQ(nonZero, 0u);
}

TEST_F(Ring, PutPeekTakeKeepArrivalOrder) {
    put({1, 2, 3});
    put({4, 5});
    EXPECT_EQ(ring.count, 5);
    EXPECT_EQ(writeIndex(), 5u);
    EXPECT_EQ(readIndex(), 0u);

    uint8_t look[3] = {};
    EXPECT_EQ(ringPeek(&ring, look, 3), 3);
    EXPECT_EQ(std::vector<uint8_t>(look, look + 3), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(ring.count, 5) << "peek leaves the ring as it was";
    EXPECT_EQ(readIndex(), 0u);

    uint8_t taken[2] = {};
    ringTake(&ring, taken, 2);
    EXPECT_EQ(std::vector<uint8_t>(taken, taken + 2), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(ring.count, 3);
    EXPECT_EQ(readIndex(), 2u);
    EXPECT_EQ(peekAll(), (std::vector<uint8_t>{3, 4, 5}));
}

TEST_F(Ring, PositionsWrapFromTheLastByteToTheFirst) {
    // Starting points at and around the end of data; each put of 5 bytes
    // crosses the end when it starts within the last four.
    for (const std::size_t start : {kSize - 5, kSize - 4, kSize - 2, kSize - 1, std::size_t{0}}) {
        SCOPED_TRACE(start);
        place(start);
        put({10, 11, 12, 13, 14});
        // The write position must wrap as soon as the last slot is filled: five bytes from kSize -
        // 5 end at index 0, not at kSize. From kSize - 2 they end at index 3.
        EXPECT_EQ(writeIndex(), (start + 5) % kSize);
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(ring.data[(start + i) % kSize], 10 + i) << "byte " << i;
        }
        EXPECT_EQ(peekAll(), (std::vector<uint8_t>{10, 11, 12, 13, 14}));
        uint8_t taken[5] = {};
        ringTake(&ring, taken, 5);
        EXPECT_EQ(std::vector<uint8_t>(taken, taken + 5), (std::vector<uint8_t>{10, 11, 12, 13, 14}));
        EXPECT_EQ(readIndex(), (start + 5) % kSize);
        EXPECT_EQ(ring.count, 0);
    }
}

TEST_F(Ring, ExactlyFullRingHasEqualPositionsAndRefusesMore) {
    const std::vector<uint8_t> fill = sequence(kSize);
    put(fill);
    EXPECT_EQ(ring.count, static_cast<int32_t>(kSize));
    EXPECT_EQ(writeIndex(), 0u);
    // Equal positions describe both an empty and a full ring; the count is what tells them apart.
    EXPECT_EQ(ring.writePos, ring.readPos);

    put({0xEE, 0xEE, 0xEE});
    EXPECT_EQ(ring.count, static_cast<int32_t>(kSize));
    EXPECT_EQ(writeIndex(), 0u);
    EXPECT_EQ(peekAll(), fill) << "no held byte is stored over";
}

TEST_F(Ring, PutBeyondTheFreeRoomStoresTheEarlierBytesOnly) {
    struct Case {
        std::size_t start;
        std::size_t held;
        std::size_t offered;
    };
    const Case cases[] = {
        {0, 0, kSize + 8},          // more than the whole ring
        {0, kSize - 2, 5},          // two free slots
        {kSize - 3, kSize - 1, 4},  // one free slot, the room lies across the end
        {100, 0, 3 * kSize},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "start " << c.start << " held " << c.held << " offered " << c.offered);
        place(c.start);
        // The two runs start at different values, so the seam shows where the held bytes end and
        // the offered ones begin.
        const std::vector<uint8_t> before = sequence(c.held, 0x80);
        put(before);
        const std::vector<uint8_t> offered = sequence(c.offered, 0x20);
        put(offered);
        // The free room before the second put. With kSize - 1 bytes held it is 1, so of four
        // offered bytes just the first, 0x20, is stored and the other three are dropped.
        const std::size_t stored = kSize - c.held;
        EXPECT_EQ(ring.count, static_cast<int32_t>(kSize));
        EXPECT_EQ(ring.writePos, ring.readPos);
        // Refusing bytes must not push out old ones, so the read position stays where it began.
        EXPECT_EQ(readIndex(), c.start);
        std::vector<uint8_t> expected = before;
        expected.insert(expected.end(), offered.begin(),
                        offered.begin() + static_cast<std::ptrdiff_t>(stored));
        EXPECT_EQ(peekAll(), expected);
    }
}

TEST_F(Ring, PeekCopiesAtMostWhatIsHeld) {
    // Two of the four bytes lie at the end of data and two at its start, so the peek has to copy
    // across the end.
    place(kSize - 2);
    put({7, 8, 9, 10});
    uint8_t look[16];
    std::memset(look, 0xCC, sizeof look);
    EXPECT_EQ(ringPeek(&ring, look, 10), 4);
    // Compares five bytes, one more than the ring holds, to catch a copy that runs on.
    EXPECT_EQ(std::vector<uint8_t>(look, look + 5), (std::vector<uint8_t>{7, 8, 9, 10, 0xCC}))
        << "nothing beyond the held bytes is written";
    EXPECT_EQ(ring.count, 4);
    EXPECT_EQ(readIndex(), kSize - 2);
}

TEST_F(Ring, TakeOfMoreThanIsHeldDoesNothingAtAll) {
    place(50);
    put({1, 2, 3});
    uint8_t buffer[10];
    std::memset(buffer, 0xCC, sizeof buffer);
    // A take is all or nothing, unlike a peek. Handing out the three held bytes would put 1 in
    // buffer[0] and lower the count.
    ringTake(&ring, buffer, 4);
    EXPECT_EQ(ring.count, 3);
    EXPECT_EQ(readIndex(), 50u);
    EXPECT_EQ(buffer[0], 0xCC);
    EXPECT_EQ(peekAll(), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(Ring, CountsOfZeroOrLessChangeNothing) {
    place(4000);
    put({1, 2, 3});
    // The copy's positions still point into the original ring's data. That makes the byte
    // comparison below work, but the copy cannot be used as a ring.
    const ByteRing before = ring;
    const uint8_t bytes[4] = {9, 9, 9, 9};
    uint8_t buffer[4];
    std::memset(buffer, 0xCC, sizeof buffer);
    // A negative count taken as an unsigned length would become huge, and INT32_MIN has no
    // positive counterpart in 32 bits.
    for (const int32_t n : {0, -1, -8192, INT32_MIN}) {
        SCOPED_TRACE(n);
        ringPut(&ring, bytes, n);
        EXPECT_EQ(ringPeek(&ring, buffer, n), 0);
        ringTake(&ring, buffer, n);
        EXPECT_EQ(std::memcmp(&ring, &before, sizeof ring), 0);
        EXPECT_EQ(buffer[0], 0xCC);
    }
}

TEST(RingWithoutStorage, NullRingIsAcceptedAndDoesNothing) {
    const uint8_t bytes[3] = {1, 2, 3};
    uint8_t buffer[3] = {0xCC, 0xCC, 0xCC};
    ringPut(nullptr, bytes, 3);
    EXPECT_EQ(ringPeek(nullptr, buffer, 3), 0);
    ringTake(nullptr, buffer, 3);
    EXPECT_EQ(buffer[0], 0xCC);
}

// Random puts, peeks and takes from random positions, against a queue of the
// bytes that should be held.
TEST_F(Ring, RandomOperationsMatchAQueue) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        // The engine gives the same numbers for a seed everywhere, but the distributions are left
        // to the library, so a seed and step replay a failure just with the same standard library.
        std::mt19937 random(seed);
        const std::size_t start = std::uniform_int_distribution<std::size_t>(0, kSize - 1)(random);
        place(start);
        std::deque<uint8_t> model;
        // Tracks the write index separately, because the queue knows which bytes are held but not
        // where they lie.
        std::size_t modelWrite = start;
        for (int step = 0; step < 200; ++step) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " step " << step);
            const int choice = std::uniform_int_distribution<int>(0, 2)(random);
            // The range takes in refused counts, -2 to 0. Its upper end must not exceed the
            // 3000-byte buffers below.
            const auto n = std::uniform_int_distribution<int32_t>(-2, 3000)(random);
            if (choice == 0) {
                // For a negative n the vector is empty, but n itself still goes to ringPut, which
                // must not read from it.
                std::vector<uint8_t> bytes(n > 0 ? static_cast<std::size_t>(n) : 0);
                for (uint8_t &byte : bytes) {
                    byte = static_cast<uint8_t>(random());
                }
                ringPut(&ring, bytes.data(), n);
                for (const uint8_t byte : bytes) {
                    // A full ring refuses the rest of a put, so the model stops here too and its
                    // write index moves for stored bytes alone.
                    if (model.size() == kSize) {
                        break;
                    }
                    model.push_back(byte);
                    modelWrite = (modelWrite + 1) % kSize;
                }
            } else if (choice == 1) {
                std::vector<uint8_t> buffer(3000);
                const int32_t copied = ringPeek(&ring, buffer.data(), n);
                const std::size_t expected = n > 0 ? std::min(model.size(), static_cast<std::size_t>(n)) : 0;
                ASSERT_EQ(copied, static_cast<int32_t>(expected));
                ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + copied, model.begin()));
            } else {
                std::vector<uint8_t> buffer(3000);
                ringTake(&ring, buffer.data(), n);
                // A take that asks for more than is held changes nothing, so the model loses bytes
                // just when it holds enough.
                if (n > 0 && model.size() >= static_cast<std::size_t>(n)) {
                    ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + n, model.begin()));
                    model.erase(model.begin(), model.begin() + n);
                }
            }
            ASSERT_EQ(ring.count, static_cast<int32_t>(model.size()));
            ASSERT_EQ(writeIndex(), modelWrite);
            // The read index lies the held count behind the write index. kSize is added first so
            // that the unsigned subtraction cannot go below zero: a write index of 5 with 10 bytes
            // held gives kSize - 5.
            ASSERT_EQ(readIndex(), (modelWrite + kSize - model.size()) % kSize);
            ASSERT_EQ(peekAll(), std::vector<uint8_t>(model.begin(), model.end()));
        }
    }
}

}  // namespace
}  // namespace elo::testing
