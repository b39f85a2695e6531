// The handshake under fuzzing: every read of the port comes from the input,
// a byte or a failure. Whatever the line delivers, eloConfig must return 0 or
// 1, log none but the handshake's own lines and at most one of them, make no
// more reads than its waits allow, and leave the port closed exactly when it
// returns 0. Any other outcome traps.
//
// The input is a settings byte, then the read script:
//   settings bit 0    the port is open when eloConfig begins
//            bit 1    every write fails
//            bits 2-3 what the port leaves in *count after each call: 1, 0, 7 or -1
//   script   each byte is the next byte read, except
//            0xFE     a failed read
//            0xFD     the next byte is read as it is (so that 0xFD and 0xFE can come)
// When the script is spent every read fails, as on a silent line.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "elo_internal.h"
#include "fake_host.h"
#include "fuzz_input.h"

namespace {

using elo::fuzzing::FuzzInput;
using elo::testing::FakeHost;

constexpr uint8_t kFailToken = 0xFE;
constexpr uint8_t kEscapeToken = 0xFD;
constexpr int kCountsLeft[] = {1, 0, 7, -1};

// A wait reads at most its budget of 500 bytes while hunting, and a packet
// whose lead byte came as the 500th can run on for its 9 further bytes
// before the next byte ends the wait: 510 reads.
constexpr int kMostReadsPerWait = elo::kReplyBudget + elo::kPacketSize;
// The first acknowledge request, 10 attempts after the reset, the 'M' and the
// emulate command.
constexpr int kMostWaits = 1 + 10 + 1 + 1;

const std::array<std::string, 3> kHandshakeLines = {
    elo::testing::kBadAckLine,
    elo::testing::kBadAckAfterResetLine,
    elo::testing::kBadAckAfterEmulateLine,
};

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "handshake: %s\n", what);
    __builtin_trap();
}

bool startsWith(const std::string &text, const char *prefix) {
    return text.rfind(prefix, 0) == 0;
}

void scriptReads(FuzzInput &input, elo::testing::FakePort &fake) {
    while (!input.empty()) {
        const uint8_t token = input.byte();
        if (token == kFailToken) {
            fake.queueFailure();
        } else if (token == kEscapeToken) {
            fake.reads.push_back({true, input.byte()});
        } else {
            fake.reads.push_back({true, token});
        }
    }
}

// Every wait is one unbroken run of reads, each after its own delay of 100000.
void checkWaits(const std::vector<std::string> &trace) {
    int waits = 0;
    int delays = 0;
    int readsInWait = 0;
    for (const std::string &line : trace) {
        if (startsWith(line, "read ")) {
            if (readsInWait == 0) {
                ++waits;
            }
            if (++readsInWait > kMostReadsPerWait) {
                fail("a wait read more bytes than its budget allows");
            }
            continue;
        }
        readsInWait = 0;
        if (startsWith(line, "delay ")) {
            ++delays;
            if (line != "delay 100000") {
                fail("a delay with another argument than 100000");
            }
        }
    }
    if (waits > kMostWaits) {
        fail("more waits than the handshake has");
    }
    if (waits != delays) {
        fail("a wait without its delay, or a delay without its wait");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    FuzzInput input(data, size);
    FakeHost host;
    const uint8_t settings = input.byte();
    if ((settings & 0x01) != 0) {
        host.fake.port.handle = 5;
    }
    host.fake.writeResult = (settings & 0x02) != 0 ? 1 : 0;
    host.fake.countLeftByPort = kCountsLeft[(settings >> 2) & 0x03];
    scriptReads(input, host.fake);

    const int32_t result = host.config();

    if (result != elo::kResultOk && result != elo::kResultFailed) {
        fail("eloConfig returned other than 0 or 1");
    }
    if (host.log.size() > 1) {
        fail("more than one line logged by one eloConfig");
    }
    for (const std::string &line : host.log) {
        bool known = false;
        for (const std::string &handshakeLine : kHandshakeLines) {
            known = known || line == handshakeLine;
        }
        if (!known) {
            fail("a line logged that the handshake does not have");
        }
    }
    if (result == elo::kResultOk && !host.log.empty()) {
        fail("a line logged by a handshake that succeeded");
    }
    if ((host.fake.port.handle == -1) != (result == elo::kResultOk)) {
        fail("the port is not closed exactly when eloConfig returns 0");
    }
    if (host.fake.badCounts != 0) {
        fail("a read or write called with a count other than 1");
    }
    checkWaits(host.trace);
    return 0;
}
