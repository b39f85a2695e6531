// Installation through eloConfig: an open port is closed before the record is
// touched, the slots and the sink are written, the two host integers cleared,
// the ring emptied, and the port enabled through the slot just written. Also a
// record that lacks its port, the port's ops or its ring.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "byte_runs.h"
#include "elo_internal.h"
#include "elo_touch.h"
#include "fake_host.h"

namespace elo::testing {
namespace {

using Trace = std::vector<std::string>;

// Stand-ins that the host left in the slots before installation.
int32_t staleConfig(InputDriverRecord *, EventSink) {
    // The value 77 is neither 0 nor 1, the two results the cases below expect from config, so a
    // stale function that still ran would not pass for a driver result.
    return 77;
}
int32_t staleEnable(InputDriverRecord *) {
    return 77;
}
int32_t staleDisable(InputDriverRecord *) {
    return 77;
}
int32_t staleControl(InputDriverRecord *, int, const LineRequest *) {
    return 77;
}
int32_t staleProcess(InputDriverRecord *, HostWord, int32_t, const uint8_t *) {
    return 77;
}
int32_t staleSink(InputDriverRecord *, const TouchEvent *) {
    return 77;
}

// A record as the host leaves it before installation: stale slots, non-zero
// integers, and a ring whose positions are anywhere and whose storage is not
// zero.
void dirty(InputDriverRecord &record, ByteRing &ring) {
    // stillDirty compares against these same literals, so a value changed here has to change there
    // too. Both words are non-zero, and one is negative, so clearing either of them shows.
    record.clearedWordA = 0x1111;
    record.clearedWordB = -0x2222;
    record.config = staleConfig;
    record.enable = staleEnable;
    record.disable = staleDisable;
    record.control = staleControl;
    record.processRawEvents = staleProcess;
    record.eventSink = staleSink;
    // A byte of 0xA5 differs from 0, so ringIsReset notices even a single byte that the reset
    // leaves behind.
    std::memset(ring.data, 0xA5, sizeof ring.data);
    // The positions agree with the count (310 - 300 = 10 unread bytes), and neither is at the
    // start of the storage, so a reset has to move both.
    ring.readPos = ring.data + 300;
    ring.writePos = ring.data + 310;
    ring.count = 10;
}

// The counterpart of dirty: true while everything dirty wrote still holds, the ring's storage
// included. CloseProbe::close calls it in the middle of eloConfig, where one early write to the
// record or ring is enough to turn it false.
bool stillDirty(const InputDriverRecord &record, const ByteRing &ring) {
    bool dataUntouched = true;
    for (const uint8_t byte : ring.data) {
        dataUntouched = dataUntouched && byte == 0xA5;
    }
    return record.clearedWordA == 0x1111 && record.clearedWordB == -0x2222 && record.config == staleConfig &&
           record.enable == staleEnable && record.disable == staleDisable && record.control == staleControl &&
           record.processRawEvents == staleProcess && record.eventSink == staleSink &&
           ring.readPos == ring.data + 300 && ring.writePos == ring.data + 310 && ring.count == 10 &&
           dataUntouched;
}

// Stricter than an empty ring: a ring with count 0 and both positions at 300 would be empty, yet
// fails here. The positions must be back at the start and the storage zeroed as well.
bool ringIsReset(const ByteRing &ring) {
    bool allZero = true;
    for (const uint8_t byte : ring.data) {
        allZero = allZero && byte == 0;
    }
    return allZero && ring.readPos == ring.data && ring.writePos == ring.data && ring.count == 0;
}

// Covers the five function slots. The sink is left out because it is whatever the caller handed to
// eloConfig; tests that care compare it themselves.
bool driverInstalled(const InputDriverRecord &record) {
    return record.config == eloConfig && record.enable == eloEnable && record.disable == eloDisable &&
           record.control == eloControl && record.processRawEvents == eloProcessRawEvents;
}

// A close that looks at the record at the moment it is called. The port's
// hostWord1 (the host's own) leads to it.
struct CloseProbe {
    // The test fills host, closeResult and closeClears by position, so these three must stay first
    // and in this order.
    FakeHost *host;
    int closeResult = 0;
    // When false, the handle keeps its value, as with a close that failed and left the port open.
    bool closeClears = true;
    int calls = 0;
    bool recordUntouchedAtClose = false;  // at the first close

    // Static so that its address fits the close slot of the ops table. With no object of its own,
    // it finds the probe through the port's hostWord1, which must therefore be set before
    // eloConfig runs.
    static int close(SerialPort *port) {
        auto &probe = *reinterpret_cast<CloseProbe *>(port->hostWord1);
        // Sampled at the first call alone: a successful handshake closes the port again at its
        // end, when the record is long since written, and a second sample would overwrite the
        // answer with false.
        if (++probe.calls == 1) {
            probe.recordUntouchedAtClose = stillDirty(probe.host->record, probe.host->ring);
        }
        // This function takes the place of the fake port's close, so it has to add the trace line
        // itself.
        probe.host->trace.push_back("close");
        if (probe.closeClears) {
            port->handle = -1;
        }
        return probe.closeResult;
    }
};

TEST(Install, OpenPortIsClosedOnceBeforeAnyFieldIsWritten) {
    struct Case {
        int32_t handle;
        int closeResult;
        bool closeClears;
        // Closes expected before the port is enabled; the one that ends the handshake is added in
        // the check below.
        int closes;
        Trace traceStart;
    };
    // After a close that sets the handle to -1, enable has to open the port again and set the
    // line; "control 6" is already the first step of the handshake.
    const Trace reopened = {"close", "open", "control 0 8N1,9600", "control 6"};
    // Just -1 means closed: 0, -2 and both ends of the integer range still get a close. In the
    // last row the handle stays 3, so enable finds the port open and goes to the line settings
    // without an "open".
    const Case cases[] = {
        {0, 0, true, 1, reopened},
        {5, 0, true, 1, reopened},
        {-2, 0, true, 1, reopened},
        {INT32_MAX, 0, true, 1, reopened},
        {INT32_MIN, 0, true, 1, reopened},
        {-1, 0, true, 0, {"open", "control 0 8N1,9600", "control 6"}},
        // A failing close goes unseen; enable decides by the handle alone.
        {3, 1, true, 1, reopened},
        {3, 1, false, 1, {"close", "control 0 8N1,9600", "control 6"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "handle " << c.handle << " close result " << c.closeResult
                                          << (c.closeClears ? "" : ", handle kept"));
        FakeHost host;
        host.fake.controller = ControllerModel{};
        CloseProbe probe{&host, c.closeResult, c.closeClears};
        host.fake.port.hostWord1 = reinterpret_cast<HostWord>(&probe);
        host.fake.ops.close = CloseProbe::close;
        // Set directly rather than by opening the port, so no "open" from the preparation gets
        // into the trace.
        host.fake.port.handle = c.handle;
        dirty(host.record, host.ring);

        const int32_t result = host.config();

        EXPECT_EQ(result, 0);
        // Must stop the test on failure: with a shorter trace, the iterator range below would run
        // past its end.
        ASSERT_GE(host.trace.size(), c.traceStart.size());
        EXPECT_EQ(
            Trace(host.trace.begin(), host.trace.begin() + static_cast<std::ptrdiff_t>(c.traceStart.size())),
            c.traceStart);
        // With handle -1 the first close is the one that ends the handshake, after the record was
        // written, so the flag says nothing there.
        if (c.closes > 0) {
            EXPECT_TRUE(probe.recordUntouchedAtClose) << "a field was written before the port's close";
        }
        // The successful handshake ends with disable, which closes once more.
        EXPECT_EQ(probe.calls, c.closes + 1);
        EXPECT_TRUE(driverInstalled(host.record));
        EXPECT_TRUE(ringIsReset(host.ring));
    }
}

// The record sits in a larger host structure: nothing after eventSink may be
// written, and neither may the host words.
struct HostStructure {
    // The 32 bytes in after act as a guard: they keep the fill pattern unless something writes
    // beyond the record.
    InputDriverRecord record;
    uint64_t after[4];
};

TEST(Install, WritesSlotsSinkAndClearedWordsAndNothingOfTheHostsWhateverTheResult) {
    struct Case {
        const char *name;
        bool controller;
        HostWord openTarget;
        int32_t result;
    };
    // One row for each way out: the handshake passes, enable fails before anything is sent, or the
    // handshake fails on a silent controller. Installation comes before all of these, so the
    // checks below are the same for each row.
    const Case cases[] = {
        {"configured", true, 1, 0},
        {"port cannot be opened", false, 0, 1},
        {"controller silent", false, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        if (c.controller) {
            host.fake.controller = ControllerModel{};
        }
        host.fake.port.openTarget = c.openTarget;
        HostStructure structure;
        // This also fills the record's pointers with the pattern, so port, ring, slots and sink
        // must all be assigned before eloConfig reads the record.
        std::memset(&structure, 0x3C, sizeof structure);
        InputDriverRecord &record = structure.record;
        record.hostWord0 = reinterpret_cast<HostWord>(&host);
        // Differing values, from 0 to all bits set, so that a host word which was cleared, filled
        // or swapped with another shows up below.
        record.hostWord1 = 0x1234;
        record.hostWord2 = UINTPTR_MAX;
        record.hostWord3 = 0;
        record.port = &host.fake.port;
        record.ring = &host.ring;
        dirty(record, host.ring);
        SerialPort &port = host.fake.port;
        port.hostWord1 = 0x51;
        port.hostWord2 = 0x52;
        port.hostWord3 = 0x53;
        const SerialPortOps *ops = port.ops;

        // Called by name with the record inside the structure, because host.config() works on the
        // host's own record.
        EXPECT_EQ(eloConfig(&record, FakeHost::recordingSink), c.result);

        EXPECT_TRUE(driverInstalled(record));
        // The new sink stays in place even when config returns 1.
        EXPECT_EQ(record.eventSink, FakeHost::recordingSink);
        EXPECT_EQ(record.clearedWordA, 0);
        EXPECT_EQ(record.clearedWordB, 0);
        EXPECT_TRUE(ringIsReset(host.ring));
        EXPECT_EQ(record.hostWord0, reinterpret_cast<HostWord>(&host));
        EXPECT_EQ(record.hostWord1, 0x1234u);
        EXPECT_EQ(record.hostWord2, UINTPTR_MAX);
        EXPECT_EQ(record.hostWord3, 0u);
        EXPECT_EQ(record.port, &host.fake.port);
        EXPECT_EQ(record.ring, &host.ring);
        uint64_t untouched[4];
        std::memset(untouched, 0x3C, sizeof untouched);
        EXPECT_EQ(std::memcmp(structure.after, untouched, sizeof untouched), 0) << "written past eventSink";
        EXPECT_EQ(port.hostWord1, 0x51u);
        EXPECT_EQ(port.hostWord2, 0x52u);
        EXPECT_EQ(port.hostWord3, 0x53u);
        EXPECT_EQ(port.openTarget, c.openTarget);
        EXPECT_EQ(port.ops, ops);
    }
}

TEST(Install, RingIsEmptiedWhereverItStoodAndWhateverItHeld) {
    struct Case {
        std::size_t readIndex;
        int32_t count;
    };
    // In a ring of 8192 bytes these are an empty ring, one that wraps (8191 + 5 = 8196, so the
    // write position is 4), one in the middle, a full one whose two positions are both 17, and
    // another that wraps (8190 + 300 gives 298).
    const Case cases[] = {{0, 0}, {8191, 5}, {4000, 9}, {17, 8192}, {8190, 300}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "read index " << c.readIndex << " count " << c.count);
        FakeHost host;
        // With no open target, config ends at enable, so the ring is seen just as installation
        // left it.
        host.fake.port.openTarget = 0;
        // 'U' is 0x55, the byte each packet starts with, so leftover storage would look like
        // packet starts.
        std::memset(host.ring.data, 'U', sizeof host.ring.data);
        host.ring.readPos = host.ring.data + c.readIndex;
        host.ring.writePos =
            host.ring.data + (c.readIndex + static_cast<std::size_t>(c.count)) % BYTE_RING_SIZE;
        host.ring.count = c.count;
        host.config();
        EXPECT_TRUE(ringIsReset(host.ring));
    }
}

TEST(Install, EnableFailureLogsBothLinesAndSendsNothing) {
    struct Case {
        const char *name;
        HostWord openTarget;
        int openResult;
        bool openSetsHandle;
        Trace trace;
        std::vector<std::string> log;
        int32_t handleAfter;
    };
    // In the first row the port's open is not even called, hence the empty trace. In the last one
    // open reports success but the handle is still -1, so the failure surfaces at the line
    // settings, with another first line in the log and no "control" in the trace.
    const Case cases[] = {
        {"port cannot be opened", 0, 0, true, {}, {kOpenFailedLine, kEnableFailedLine}, -1},
        {"open fails", 1, -1, true, {"open"}, {kOpenFailedLine, kEnableFailedLine}, -1},
        {"open returns 0 but leaves the port closed",
         1,
         0,
         false,
         {"open"},
         {kControlClosedLine, kEnableFailedLine},
         -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        // A controller that would answer is attached, so a driver that carried on after the
        // failure would be caught by the result as well as by the written bytes.
        host.fake.controller = ControllerModel{};
        host.fake.port.openTarget = c.openTarget;
        host.fake.openResult = c.openResult;
        host.fake.openSetsHandle = c.openSetsHandle;
        EXPECT_EQ(host.config(), 1);
        EXPECT_EQ(host.log, c.log);
        EXPECT_EQ(host.trace, c.trace);
        EXPECT_TRUE(host.fake.written.empty());
        EXPECT_EQ(host.fake.port.handle, c.handleAfter);
        // A failed enable does not undo the installation.
        EXPECT_TRUE(driverInstalled(host.record));
    }
}

TEST(Install, AfterAFailedConfigTheTouchPathWorksOnTheEmptiedRing) {
    FakeHost host;
    host.fake.port.openTarget = 0;
    // Before installation the ring holds the start of a report: were it kept,
    // the next report would be read shifted by five bytes.
    host.ring.readPos = host.ring.data + 20;
    // 25 - 20 = 5, matching the count and the five bytes copied below.
    host.ring.writePos = host.ring.data + 25;
    host.ring.count = 5;
    // The length is given explicitly because the third byte is 0 and would end a string copy.
    std::memcpy(host.ring.data + 20, "UT\x00\x01\x02", 5);
    ASSERT_EQ(host.config(), 1);

    const Packet report = makeReport(0x00, 300, 1000);
    EXPECT_EQ(host.feed(bytesOf(report)), 0);
    ASSERT_EQ(host.events.size(), 1u);
    // x comes through unchanged at 300, while y is turned around: 4096 - 1000 = 3096.
    EXPECT_EQ(host.events[0], (TouchEvent{6, 52, 300, 3096, 1}));
    EXPECT_EQ(host.ring.count, 0);
}

// A second sink that records into the list the record's hostWord1 points at.
int32_t secondSink(InputDriverRecord *record, const TouchEvent *event) {
    // The record's hostWord1 must hold the list's address before a report arrives. The event is
    // copied into the list, so it need not outlive this call.
    reinterpret_cast<std::vector<TouchEvent> *>(record->hostWord1)->push_back(*event);
    return 0;
}

TEST(Install, SecondConfigClosesTheOpenPortAndSendsLaterReportsToTheNewSinkOnly) {
    // The slot route depends on the first config having written eloConfig there; both routes must
    // behave alike.
    for (const bool throughSlot : {false, true}) {
        SCOPED_TRACE(throughSlot ? "through the config slot" : "by name");
        FakeHost host;
        std::vector<TouchEvent> second;
        host.record.hostWord1 = reinterpret_cast<HostWord>(&second);
        // No controller: the handshake fails and leaves the port open.
        ASSERT_EQ(host.config(), 1);
        // Without an open port the second config would have nothing to close, and the trace check
        // below would mean nothing.
        ASSERT_NE(host.fake.port.handle, -1);
        ASSERT_TRUE(host.feed(bytesOf(makeReport(0, 1, 0))) == 0 && host.events.size() == 1);

        // Drops the first config's calls, so the first two entries below belong to the second one.
        host.trace.clear();
        host.fake.controller = ControllerModel{};
        const int32_t result =
            throughSlot ? host.record.config(&host.record, secondSink) : eloConfig(&host.record, secondSink);
        EXPECT_EQ(result, 0);
        ASSERT_GE(host.trace.size(), 2u);
        EXPECT_EQ(Trace(host.trace.begin(), host.trace.begin() + 2), (Trace{"close", "open"}));
        EXPECT_EQ(host.record.eventSink, secondSink);

        // The successful second handshake has closed the port by now; reports handed in through
        // feed are still delivered.
        host.feed(bytesOf(makeReport(0, 2, 0)));
        EXPECT_EQ(host.events.size(), 1u) << "the first sink got a report after the second config";
        ASSERT_EQ(second.size(), 1u);
        EXPECT_EQ(second[0].x, 2);
    }
}

// A record that lacks what installation needs must not bring anything down.
TEST(Install, MissingPortOpsOrRingAreSkippedWithoutACrash) {
    struct Case {
        const char *name;
        bool hasPort;
        bool hasOps;
        int32_t handle;
        bool hasRing;
        int32_t result;
        std::vector<std::string> log;
    };
    const std::vector<std::string> enableFailed = {kOpenFailedLine, kEnableFailedLine};
    // A missing port and missing ops fail alike, at the open step, and a handle of 5 makes no
    // difference without ops. A missing ring does not stop config: the handshake reads its replies
    // straight from the port, so the result is 0.
    const Case cases[] = {
        {"no port", false, true, -1, true, 1, enableFailed},
        {"port without ops, closed", true, false, -1, true, 1, enableFailed},
        {"port without ops, open", true, false, 5, true, 1, enableFailed},
        {"no port and no ring", false, true, -1, false, 1, enableFailed},
        {"no ring", true, true, -1, false, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        host.fake.controller = ControllerModel{};
        host.fake.port.handle = c.handle;
        if (!c.hasOps) {
            host.fake.port.ops = nullptr;
        }
        if (!c.hasPort) {
            host.record.port = nullptr;
        }
        if (!c.hasRing) {
            host.record.ring = nullptr;
        }
        // Works on the host's ring directly, even where the record no longer points at it, which
        // is what lets the count of 10 serve as proof below.
        dirty(host.record, host.ring);

        EXPECT_EQ(host.config(), c.result);
        EXPECT_EQ(host.log, c.log);
        EXPECT_TRUE(driverInstalled(host.record));
        EXPECT_EQ(host.record.clearedWordA, 0);
        EXPECT_EQ(host.record.clearedWordB, 0);
        if (c.hasRing) {
            EXPECT_TRUE(ringIsReset(host.ring));
        } else {
            EXPECT_EQ(host.ring.count, 10) << "a ring the record does not point at was touched";
        }
        if (!c.hasPort || !c.hasOps) {
            // Without a port or its ops there is no function to call, so nothing may be traced.
            EXPECT_TRUE(host.trace.empty());
        }

        // The touch path on the same record: without a ring it does nothing.
        const Packet report = makeReport(0, 7, 0);
        EXPECT_EQ(host.feed(bytesOf(report)), 0);
        // Rows without a usable port still deliver the event: the touch path needs the ring and
        // the sink, not the port.
        EXPECT_EQ(host.events.size(), c.hasRing ? 1u : 0u);
    }
}

}  // namespace
}  // namespace elo::testing
