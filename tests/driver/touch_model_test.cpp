// Model check of the touch path: random streams of reports, near-reports,
// 'U' floods and noise, cut into random runs and handed to the record's
// processRawEvents slot from random ring positions, against the reference
// decoder, which follows the rules a byte at a time on a ring of its own.
// After every call the events (in order) and the ring's state must agree:
// the count, both positions and the bytes held.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "elo_internal.h"
#include "fake_host.h"
#include "reference_decoder.h"

namespace elo::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using Events = std::vector<TouchEvent>;

constexpr std::size_t kSize = BYTE_RING_SIZE;

// Weights of what a stream is made of, and of the run lengths it is cut into.
struct Profile {
    const char *name;
    uint32_t firstSeed;
    int cases;
    int callsPerCase;
    // pieces: report, damaged report, 'U' not followed by 'T', 'U' flood,
    // 'U' 'T' alone, random bytes, bytes without 'U', acknowledge reply
    std::array<int, 8> pieceWeights;
    // runs: 0 to 20, up to the end of the next piece, 21 to 300, 301 to
    // 5000, 5001 to 20000, zero, negative
    std::array<int, 7> runWeights;
    // start: nothing held, 1 to 9 bytes held, 10 to 8192 held
    std::array<int, 3> heldWeights;
};

const Profile kProfiles[] = {
    {"mixed", 1000, 30, 40, {30, 8, 10, 5, 6, 10, 10, 4}, {35, 10, 20, 15, 8, 6, 6}, {5, 4, 1}},
    {"short runs", 2000, 60, 60, {30, 8, 15, 5, 10, 15, 10, 4}, {70, 20, 5, 0, 0, 3, 2}, {3, 6, 1}},
    {"long runs", 3000, 12, 12, {20, 5, 10, 5, 5, 10, 30, 2}, {10, 5, 10, 30, 40, 2, 3}, {5, 4, 1}},
    {"floods", 4000, 30, 40, {10, 2, 10, 30, 15, 5, 5, 2}, {40, 15, 25, 10, 4, 3, 3}, {5, 5, 0}},
};

void PrintTo(const Profile &profile, std::ostream *os) {
    *os << profile.name;
}

// Bytes of the stream, made a piece at a time.
class StreamMaker {
public:
    StreamMaker(std::mt19937 &random, const Profile &profile) : random_(random), profile_(profile) {}

    // The next n bytes of the stream.
    Bytes take(std::size_t n) {
        while (pending_.size() < n) {
            addPiece();
        }
        Bytes out(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        return out;
    }

    // The rest of the next piece: a run that ends where a piece ends (after
    // a lone 'U' 'T', for one).
    Bytes takeToPieceEnd() {
        addPiece();
        return take(pending_.size());
    }

private:
    uint8_t byte() { return static_cast<uint8_t>(random_()); }
    std::size_t upTo(std::size_t low, std::size_t high) {
        return std::uniform_int_distribution<std::size_t>(low, high)(random_);
    }
    void append(const Bytes &bytes) { pending_.insert(pending_.end(), bytes.begin(), bytes.end()); }

    void addPiece() {
        std::discrete_distribution<int> pick(profile_.pieceWeights.begin(), profile_.pieceWeights.end());
        switch (pick(random_)) {
            case 0: {
                const Packet report =
                    makeReport(byte(), static_cast<uint16_t>(random_()), static_cast<uint16_t>(random_()));
                append({report.begin(), report.end()});
                break;
            }
            case 1: {  // bytes 7 to 9 anything, including 'U' and 'T'
                Packet report =
                    makeReport(byte(), static_cast<uint16_t>(random_()), static_cast<uint16_t>(random_()));
                for (std::size_t i = 7; i < 10; ++i) {
                    report[i] = upTo(0, 2) == 0 ? static_cast<uint8_t>("UT"[upTo(0, 1)]) : byte();
                }
                append({report.begin(), report.end()});
                break;
            }
            case 2: {
                uint8_t next = byte();
                while (next == 'T') {
                    next = byte();
                }
                append({'U', next});
                break;
            }
            case 3: {
                append(Bytes(upTo(1, 40), 'U'));
                if (upTo(0, 1) == 0) {
                    append({'T'});
                }
                break;
            }
            case 4:
                append({'U', 'T'});
                break;
            case 5: {
                Bytes bytes(upTo(1, 200));
                for (uint8_t &b : bytes) {
                    b = byte();
                }
                append(bytes);
                break;
            }
            case 6: {
                Bytes bytes(upTo(1, 3000));
                for (uint8_t &b : bytes) {
                    b = byte();
                    if (b == 'U') {
                        b = 'T';
                    }
                }
                append(bytes);
                break;
            }
            default: {
                const Packet reply = makeReply('A');
                append({reply.begin(), reply.end()});
                break;
            }
        }
    }

    std::mt19937 &random_;
    const Profile &profile_;
    std::deque<uint8_t> pending_;
};

std::size_t indexOf(const ByteRing &ring, const uint8_t *position) {
    return static_cast<std::size_t>(position - ring.data);
}

Bytes held(const ByteRing &ring) {
    Bytes out;
    const std::size_t read = indexOf(ring, ring.readPos);
    for (int32_t i = 0; i < ring.count; ++i) {
        out.push_back(ring.data[(read + static_cast<std::size_t>(i)) % kSize]);
    }
    return out;
}

std::string describe(const ByteRing &ring) {
    return "count " + std::to_string(ring.count) + ", read " + std::to_string(indexOf(ring, ring.readPos)) +
           ", write " + std::to_string(indexOf(ring, ring.writePos));
}

// An event and the ring as the sink finds it when the event arrives.
struct Sighting {
    TouchEvent event;
    int32_t count;
    std::size_t readIndex, writeIndex;
    Bytes edges;  // the first and the last few bytes held

    bool operator==(const Sighting &other) const {
        return event == other.event && count == other.count && readIndex == other.readIndex &&
               writeIndex == other.writeIndex && edges == other.edges;
    }
};

void PrintTo(const Sighting &sighting, std::ostream *os) {
    PrintTo(sighting.event, os);
    *os << " with count " << sighting.count << ", read " << sighting.readIndex << ", write "
        << sighting.writeIndex;
}

Sighting sightingOf(const ByteRing &ring, const TouchEvent &event) {
    constexpr std::size_t kEdge = 16;
    const auto count = static_cast<std::size_t>(ring.count);
    const std::size_t read = indexOf(ring, ring.readPos);
    Bytes edges;
    for (std::size_t i = 0; i < count; ++i) {
        if (i == kEdge && count > 2 * kEdge) {
            i = count - kEdge;
        }
        edges.push_back(ring.data[(read + i) % kSize]);
    }
    return {event, ring.count, read, indexOf(ring, ring.writePos), edges};
}

// The sink of the record whose hostWord1 leads to a list of sightings.
int32_t watchingSink(InputDriverRecord *record, const TouchEvent *event) {
    reinterpret_cast<std::vector<Sighting> *>(record->hostWord1)
        ->push_back(sightingOf(*record->ring, *event));
    return 0;
}

// Returns the number of events the case's stream gave. With `watchSink` the
// ring's state is compared at every event as well.
std::size_t runCase(const Profile &profile, uint32_t seed, bool watchSink) {
    std::mt19937 random(seed);
    StreamMaker stream(random, profile);
    auto upTo = [&random](std::size_t low, std::size_t high) {
        return std::uniform_int_distribution<std::size_t>(low, high)(random);
    };

    FakeHost host;
    host.fake.port.openTarget = 0;
    host.config();
    host.log.clear();
    std::size_t events = 0;

    // A starting position anywhere, often within a report's length of the end.
    const std::size_t start = upTo(0, 3) == 0 ? upTo(kSize - 12, kSize - 1) : upTo(0, kSize - 1);
    host.placeRing(start);
    std::discrete_distribution<int> heldKind(profile.heldWeights.begin(), profile.heldWeights.end());
    const int kind = heldKind(random);
    const std::size_t heldAtStart = kind == 0 ? 0 : kind == 1 ? upTo(1, 9) : upTo(10, kSize);
    const Bytes before = stream.take(heldAtStart);
    ringPut(&host.ring, before.data(), static_cast<int32_t>(before.size()));

    std::vector<Sighting> sightings;
    if (watchSink) {
        host.record.hostWord1 = reinterpret_cast<HostWord>(&sightings);
        host.record.eventSink = watchingSink;
    }

    ByteRing model;
    std::memcpy(&model, &host.ring, sizeof model);
    model.readPos = model.data + indexOf(host.ring, host.ring.readPos);
    model.writePos = model.data + indexOf(host.ring, host.ring.writePos);

    std::discrete_distribution<int> runKind(profile.runWeights.begin(), profile.runWeights.end());
    for (int call = 0; call < profile.callsPerCase; ++call) {
        Bytes bytes;
        int32_t count = 0;
        switch (runKind(random)) {
            case 0:
                bytes = stream.take(upTo(0, 20));
                break;
            case 1:
                bytes = stream.takeToPieceEnd();
                break;
            case 2:
                bytes = stream.take(upTo(21, 300));
                break;
            case 3:
                bytes = stream.take(upTo(301, 5000));
                break;
            case 4:
                bytes = stream.take(upTo(5001, 20000));
                break;
            case 5:
                break;
            default:
                // A negative count with real bytes behind the pointer: none
                // of them may be taken.
                bytes = {'U', 'T', 0, 1, 2, 3, 4, 5, 6, 7};
                count = -static_cast<int32_t>(upTo(1, 20000));
                break;
        }
        if (count == 0) {
            count = static_cast<int32_t>(bytes.size());
        }
        SCOPED_TRACE(::testing::Message() << profile.name << ": seed " << seed << ", call " << call << " of "
                                          << count << " bytes, ring before: " << describe(host.ring));

        host.events.clear();
        sightings.clear();
        EXPECT_EQ(host.feed(bytes.data(), count), 0);
        Events expected;
        std::vector<Sighting> expectedSightings;
        referenceProcess(model, bytes.data(), count, [&](const TouchEvent &event) {
            expected.push_back(event);
            if (watchSink) {
                expectedSightings.push_back(sightingOf(model, event));
            }
        });
        if (watchSink) {
            for (const Sighting &sighting : sightings) {
                host.events.push_back(sighting.event);
            }
        }

        events += expected.size();
        // The first disagreement ends the case: later calls would only echo it.
        const bool agree = host.events == expected && host.ring.count == model.count &&
                           indexOf(host.ring, host.ring.readPos) == indexOf(model, model.readPos) &&
                           indexOf(host.ring, host.ring.writePos) == indexOf(model, model.writePos) &&
                           held(host.ring) == held(model) && host.log.empty() &&
                           sightings == expectedSightings;
        EXPECT_EQ(host.events, expected);
        EXPECT_EQ(host.ring.count, model.count);
        EXPECT_EQ(indexOf(host.ring, host.ring.readPos), indexOf(model, model.readPos)) << "readPos";
        EXPECT_EQ(indexOf(host.ring, host.ring.writePos), indexOf(model, model.writePos)) << "writePos";
        EXPECT_EQ(held(host.ring), held(model)) << "held bytes";
        EXPECT_TRUE(host.log.empty());
        EXPECT_EQ(sightings, expectedSightings) << "the ring as the sink finds it";
        if (!agree) {
            break;
        }
    }
    return events;
}

class TouchModel : public ::testing::TestWithParam<Profile> {
protected:
    static int failureParts() {
        return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    }

    // Runs `cases` cases from the profile's first seed on.
    static void runCases(const Profile &profile, int cases, bool watchSink) {
        int failedCases = 0;
        std::size_t events = 0;
        for (int i = 0; i < cases && failedCases < 3; ++i) {
            const uint32_t seed = profile.firstSeed + static_cast<uint32_t>(i);
            const int partsBefore = failureParts();
            events += runCase(profile, seed, watchSink);
            if (failureParts() != partsBefore) {
                ++failedCases;  // keep the output to the first few failing seeds
            }
        }
        // The streams must be made of more than noise for the check to mean much.
        EXPECT_GT(events, static_cast<std::size_t>(cases) * 10);
    }
};

TEST_P(TouchModel, DriverAgreesWithTheReferenceAfterEveryCall) {
    runCases(GetParam(), GetParam().cases, false);
}

// While a call runs, the sink sees the ring as the rules leave it at that
// report: the report gone, the bytes stored so far behind it.
TEST_P(TouchModel, SinkFindsTheRingAsTheReferenceLeavesIt) {
    runCases(GetParam(), GetParam().cases / 3, true);
}

INSTANTIATE_TEST_SUITE_P(Streams, TouchModel, ::testing::ValuesIn(kProfiles),
                         [](const ::testing::TestParamInfo<Profile> &info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

}  // namespace
}  // namespace elo::testing
