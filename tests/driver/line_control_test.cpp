// Port enable, disable and line control through the record's slots: the port
// calls each makes, as a trace, the line settings text for each baud rate, and
// the requests that are refused.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "elo_internal.h"
#include "fake_host.h"

namespace elo::testing {
namespace {

using Trace = std::vector<std::string>;
using Log = std::vector<std::string>;

// A host whose record has the driver installed (the port could not be opened
// at installation) and a closed port that can be opened now, with the trace
// and the log cleared.
class LineControl : public ::testing::Test {
protected:
    void SetUp() override {
        host.fake.port.openTarget = 0;
        // Installation reports 1 because its open is refused, yet the record's slots must be
        // filled by then, since the helpers below call through them.
        ASSERT_EQ(host.config(), 1);
        // Raised only after installation, so that the port stays closed until a test opens it. The
        // clears follow, so that each test's trace starts with its own calls.
        host.fake.port.openTarget = 1;
        host.trace.clear();
        host.log.clear();
    }

    // The helpers go through the record's function slots, not to the driver's functions directly,
    // so a slot that a test replaces takes effect.
    int32_t enable() { return host.record.enable(&host.record); }
    int32_t disable() { return host.record.disable(&host.record); }
    int32_t control(int code, int16_t kind, int32_t baud) {
        // The request lives only for the duration of the call, so a control slot that wants to
        // keep it has to copy it.
        const LineRequest request = {kind, baud};
        return host.record.control(&host.record, code, &request);
    }

    FakeHost host;
};

TEST_F(LineControl, EnableOpensAClosedPortAndSetsTheStandardLine) {
    EXPECT_EQ(enable(), 0);
    // The request for 9600 baud that enable makes reaches the port as code 0 with the settings as
    // text.
    EXPECT_EQ(host.trace, (Trace{"open", "control 0 8N1,9600"}));
    EXPECT_TRUE(host.log.empty());
    EXPECT_EQ(host.fake.port.handle, host.fake.openHandle);
}

TEST_F(LineControl, EnableOnAnOpenPortSetsTheLineWithoutOpenOrOpenTarget) {
    // openTarget 0 would refuse an open: it must not even be looked at.
    host.fake.port.openTarget = 0;
    // Only -1 means closed. 0, other negative handles and both extremes count as open, so a test
    // for "less than zero" in the driver would fail here on -2 and INT32_MIN.
    for (const int32_t handle : {0, 5, -2, INT32_MAX, INT32_MIN}) {
        SCOPED_TRACE(handle);
        host.trace.clear();
        host.fake.port.handle = handle;
        EXPECT_EQ(enable(), 0);
        EXPECT_EQ(host.trace, (Trace{"control 0 8N1,9600"}));
        EXPECT_TRUE(host.log.empty());
        // Enable must leave the handle of an open port as it found it.
        EXPECT_EQ(host.fake.port.handle, handle);
    }
}

TEST_F(LineControl, EnableThatCannotOpenLogsOneLineAndStops) {
    struct Case {
        const char *name;
        HostWord openTarget;
        int openResult;
        Trace trace;
    };
    const Case cases[] = {
        {"openTarget 0", 0, 0, {}},
        {"open returns 1", 1, 1, {"open"}},
        {"open returns -1", 1, -1, {"open"}},
        {"open returns 42", 1, 42, {"open"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host.trace.clear();
        host.log.clear();
        // Two ways to fail: with openTarget 0 the port's open is never called, so the trace stays
        // empty; otherwise open is called once and any result but 0, negative ones included, is a
        // failure.
        host.fake.port.openTarget = c.openTarget;
        host.fake.openResult = c.openResult;
        EXPECT_EQ(enable(), 1) << "the result is 1, never the port's";
        EXPECT_EQ(host.trace, c.trace);
        EXPECT_EQ(host.log, (Log{kOpenFailedLine}));
        // The handle is still -1 after a failed open, so the next row starts from a closed port
        // without resetting it.
        EXPECT_EQ(host.fake.port.handle, -1);
    }
}

TEST_F(LineControl, EnableWhoseOpenLeavesThePortClosedIsRefusedByControl) {
    // Open reports success but leaves the handle at -1. Enable goes by the result and moves on to
    // the control slot, which finds the port closed, logs its own line and returns 1; enable
    // passes that on as its failure.
    host.fake.openSetsHandle = false;
    EXPECT_EQ(enable(), 1);
    EXPECT_EQ(host.trace, (Trace{"open"})) << "no line settings and no close";
    EXPECT_EQ(host.log, (Log{kControlClosedLine})) << "enable adds no line of its own";
}

// A control slot that the host has replaced; the record's hostWord1 leads to
// what it saw.
struct ControlCalls {
    int32_t result = 0;
    int calls = 0;
    InputDriverRecord *record = nullptr;
    // A start value that differs from the code 1 expected of enable, so a call that never came
    // cannot pass for a right one.
    int code = -100;
    LineRequest request{};

    // Static, so that it fits the record's plain function slot; it has no object of its own and
    // finds one through hostWord1, which must be set before the slot is called.
    static int32_t control(InputDriverRecord *record, int code, const LineRequest *request) {
        auto &seen = *reinterpret_cast<ControlCalls *>(record->hostWord1);
        ++seen.calls;
        seen.record = record;
        seen.code = code;
        // Copied, because the caller's request may be gone once the call returns.
        seen.request = *request;
        return seen.result;
    }
};

TEST_F(LineControl, EnableGoesThroughWhateverTheControlSlotHolds) {
    // Enable turns any slot result but 0 into 1: 2 and -1 both come back as 1.
    for (const int32_t slotResult : {0, 1, 2, -1}) {
        SCOPED_TRACE(slotResult);
        host.trace.clear();
        // The round before left the port open; closing it by hand makes every round begin with an
        // open.
        host.fake.port.handle = -1;
        ControlCalls seen;
        seen.result = slotResult;
        // The object is new in each round, so hostWord1 must be pointed at it again before enable
        // runs.
        host.record.hostWord1 = reinterpret_cast<HostWord>(&seen);
        host.record.control = ControlCalls::control;

        EXPECT_EQ(enable(), slotResult == 0 ? 0 : 1);
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.record, &host.record);
        EXPECT_EQ(seen.code, 1);
        EXPECT_EQ(seen.request.kind, 1);
        EXPECT_EQ(seen.request.baud, 9600);
        EXPECT_EQ(host.trace, (Trace{"open"})) << "the port's own control is the slot's business";
        EXPECT_TRUE(host.log.empty());
    }
}

// A port control that fails; the port's hostWord1 leads to the host whose
// trace it writes.
int failingPortControl(SerialPort *port, int code, const void *arg) {
    auto &host = *reinterpret_cast<FakeHost *>(port->hostWord1);
    host.trace.push_back("control " + std::to_string(code) +
                         (arg != nullptr ? " " + std::string(static_cast<const char *>(arg)) : ""));
    return -1;
}

TEST_F(LineControl, AFailingPortControlGoesUnseen) {
    // This is the port's hostWord1, not the record's: the failing control receives the port and
    // reaches the host from there.
    host.fake.port.hostWord1 = reinterpret_cast<HostWord>(&host);
    host.fake.ops.control = failingPortControl;
    EXPECT_EQ(enable(), 0);
    EXPECT_EQ(control(1, 1, 19200), 0);
    EXPECT_EQ(disable(), 0);
    // Each step still follows the failed one before it; in particular, close is called although
    // the release, "control 2", failed.
    EXPECT_EQ(host.trace, (Trace{"open", "control 0 8N1,9600", "control 0 8N1,19200", "control 2", "close"}));
}

TEST_F(LineControl, BaudRateBecomesTheLineSettingsText) {
    struct Case {
        int32_t baud;
        const char *text;
    };
    // The rate is printed as a signed decimal with no range check, so 0 and negative rates go
    // through. The last row's 4294967295 becomes -1 as an int32_t and is printed that way.
    const Case cases[] = {
        {9600, "8N1,9600"},
        {115200, "8N1,115200"},
        {1, "8N1,1"},
        {0, "8N1,0"},
        {-1, "8N1,-1"},
        {INT32_MAX, "8N1,2147483647"},
        {INT32_MIN, "8N1,-2147483648"},
        {static_cast<int32_t>(UINT32_C(4294967295)), "8N1,-1"},
    };
    // Setting the handle by hand opens the port without an "open" in the trace.
    host.fake.port.handle = 4;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.baud);
        host.trace.clear();
        EXPECT_EQ(control(1, 1, c.baud), 0);
        EXPECT_EQ(host.trace, (Trace{std::string("control 0 ") + c.text}));
        EXPECT_TRUE(host.log.empty());
    }
}

TEST_F(LineControl, RequestCodeIsNotLookedAt) {
    struct Outcome {
        int32_t handle;
        int16_t kind;
        int32_t result;
        Trace trace;
        Log log;
    };
    // One row per path through control: accepted, refused for its kind, and refused because the
    // port is closed. Each must come out the same for every code tried.
    const Outcome outcomes[] = {
        {7, 1, 0, {"control 0 8N1,4800"}, {}},
        {7, 0, 1, {}, {}},
        {-1, 1, 1, {}, {kControlClosedLine}},
    };
    for (const Outcome &o : outcomes) {
        for (const int code : {0, 1, 2, 6, -1, INT_MAX, INT_MIN}) {
            SCOPED_TRACE(::testing::Message()
                         << "handle " << o.handle << " kind " << o.kind << " code " << code);
            host.trace.clear();
            host.log.clear();
            host.fake.port.handle = o.handle;
            EXPECT_EQ(control(code, o.kind, 4800), o.result);
            EXPECT_EQ(host.trace, o.trace);
            EXPECT_EQ(host.log, o.log);
        }
    }
}

TEST_F(LineControl, KindOtherThanSetBaudIsRefusedSilently) {
    // -2 is an open port too, so the refusal comes from the kind and not from the handle, and no
    // line is logged.
    for (const int32_t handle : {3, -2}) {
        for (const int16_t kind : std::initializer_list<int16_t>{0, 2, -1, INT16_MAX, INT16_MIN}) {
            SCOPED_TRACE(::testing::Message() << "handle " << handle << " kind " << kind);
            host.fake.port.handle = handle;
            EXPECT_EQ(control(1, kind, 9600), 1);
            EXPECT_TRUE(host.trace.empty());
            EXPECT_TRUE(host.log.empty());
        }
    }
}

TEST_F(LineControl, ClosedPortRefusesEveryKindWithTheLine) {
    // The closed port is checked before the kind: kinds 0, 2 and -1, refused silently on an open
    // port, log the line here.
    for (const int16_t kind : std::initializer_list<int16_t>{1, 0, 2, -1}) {
        SCOPED_TRACE(kind);
        host.log.clear();
        EXPECT_EQ(control(1, kind, 9600), 1);
        EXPECT_TRUE(host.trace.empty());
        EXPECT_EQ(host.log, (Log{kControlClosedLine}));
    }
}

TEST_F(LineControl, DisableReleasesAndClosesOpenOrClosedAndTwice) {
    struct Case {
        const char *name;
        int32_t handle;
        int times;
        Trace trace;
    };
    // Disable does not look at the handle: a closed port gets the same release and close as an
    // open one, in that order, and so does a second call.
    const Case cases[] = {
        {"open", 3, 1, {"control 2", "close"}},
        {"closed", -1, 1, {"control 2", "close"}},
        {"twice", 3, 2, {"control 2", "close", "control 2", "close"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host.trace.clear();
        host.fake.port.handle = c.handle;
        for (int i = 0; i < c.times; ++i) {
            EXPECT_EQ(disable(), 0);
        }
        EXPECT_EQ(host.trace, c.trace);
        EXPECT_TRUE(host.log.empty());
        EXPECT_EQ(host.fake.port.handle, -1);
    }
}

TEST_F(LineControl, EnableAfterDisableOpensAgain) {
    ASSERT_EQ(enable(), 0);
    ASSERT_EQ(disable(), 0);
    EXPECT_EQ(enable(), 0);
    // The second "open" shows that disable left the handle at -1; with any other handle, enable
    // would have set the line without opening.
    EXPECT_EQ(host.trace,
              (Trace{"open", "control 0 8N1,9600", "control 2", "close", "open", "control 0 8N1,9600"}));
}

// A record without a port, or a port without ops, must not bring anything down.
TEST_F(LineControl, MissingPortOrOpsAreRefusedWithoutACrash) {
    struct Case {
        const char *name;
        bool hasPort;
        int32_t handle;
    };
    const Case cases[] = {
        {"no port", false, -1}, {"port without ops, closed", true, -1}, {"port without ops, open", true, 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host.log.clear();
        host.fake.port.handle = c.handle;
        host.fake.port.ops = nullptr;
        // Without a port the handle plays no part. With a port but no ops, even handle 5 does not
        // count as open, so enable and control give the same refusals in all three rows.
        host.record.port = c.hasPort ? &host.fake.port : nullptr;

        EXPECT_EQ(enable(), 1);
        EXPECT_EQ(host.log, (Log{kOpenFailedLine}));
        host.log.clear();
        EXPECT_EQ(control(1, 1, 9600), 1);
        EXPECT_EQ(host.log, (Log{kControlClosedLine}));
        host.log.clear();
        // Disable has nothing to call here and still succeeds, without a line in the log.
        EXPECT_EQ(disable(), 0);
        EXPECT_TRUE(host.log.empty());
        EXPECT_TRUE(host.trace.empty());
    }
}

}  // namespace
}  // namespace elo::testing
