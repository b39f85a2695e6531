// The log's channel to standard error: the queue that keeps the lines in
// order, counts a repeat into the line it repeats and the lines a full queue
// drops into one line of their own; and the writer thread over a pipe that
// nobody reads, which the thread that logs never waits on.

#include "log_channel.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "full_pipe.h"

namespace elo::runtime {
namespace {

using namespace std::chrono_literals;

// One step of a queue's story: a push and what became of it, or a take and
// the text it gave ("" for nothing waiting).
struct Step {
    enum { Push, Take } kind;
    std::string text;
    LogQueue::Outcome outcome = LogQueue::Outcome::Queued;
};
Step push(std::string text, LogQueue::Outcome outcome = LogQueue::Outcome::Queued) {
    return {Step::Push, std::move(text), outcome};
}
Step take(std::string text) {
    return {Step::Take, std::move(text)};
}
constexpr LogQueue::Outcome kCoalesced = LogQueue::Outcome::Coalesced;
constexpr LogQueue::Outcome kDropped = LogQueue::Outcome::Dropped;

std::string repeated(const std::string &line, int times) {
    return line + "elo-runtime: the line above came " + std::to_string(times) + " times in a row\n";
}

struct QueueCase {
    const char *name;
    LogQueueLimits limits;
    std::vector<Step> steps;
};

const std::string kDriverLine = "ELO: Failed to open EloTouch device. \n";

const QueueCase kQueueCases[] = {
    {"lines come out as they went in, the driver's exactly",
     {},
     {push("elo-touch: a\n"), push(kDriverLine), push("elo-touch: c\n"), take("elo-touch: a\n"),
      take(kDriverLine), take("elo-touch: c\n"), take("")}},
    {"a line repeating the one that waits is counted into it",
     {},
     {push("elo-touch: ask\n"), push("elo-touch: ask\n", kCoalesced), push("elo-touch: ask\n", kCoalesced),
      push("elo-touch: other\n"), take(repeated("elo-touch: ask\n", 3)), take("elo-touch: other\n"),
      take("")}},
    {"a repeat with another line between is a line of its own",
     {},
     {push("a\n"), push("b\n"), push("a\n"), take("a\n"), take("b\n"), take("a\n")}},
    {"a repeat of a line already taken is a line of its own",
     {},
     {push("a\n"), take("a\n"), push("a\n"), take("a\n"), take("")}},
    {"a text without its newline gets one before the count",
     {},
     {push("Which one? "), push("Which one? ", kCoalesced), take(repeated("Which one? \n", 2))}},
    {"a full queue drops, and says how many where they were dropped",
     {2, 1024},
     {push("a\n"), push("b\n"), push("c\n", kDropped), push("d\n", kDropped), take("a\n"), take("b\n"),
      take("elo-runtime: 2 notices dropped while the log was blocked\n"), take("")}},
    {"the bytes bound the queue as the lines do",
     {100, 10},
     {push("12345\n"), push("6789\n", kDropped), take("12345\n"),
      take("elo-runtime: 1 notice dropped while the log was blocked\n")}},
    {"dropping goes on until the queue is down to half, then lines follow the count",
     {4, 1024},
     {push("a\n"), push("b\n"), push("c\n"), push("d\n"), push("e\n", kDropped), take("a\n"),
      push("f\n", kDropped), take("b\n"), push("g\n"), take("c\n"), take("d\n"),
      take("elo-runtime: 2 notices dropped while the log was blocked\n"), take("g\n"), take("")}},
    {"a repeat while dropping is dropped, not counted into the line before the drops",
     {1, 1024},
     {push("a\n"), push("a\n", kCoalesced), push("b\n", kDropped), push("b\n", kDropped),
      push("a\n", kDropped), take(repeated("a\n", 2)),
      take("elo-runtime: 3 notices dropped while the log was blocked\n"), take("")}},
};

TEST(LogQueue, KeepsOrderCoalescesRepeatsAndCountsDrops) {
    for (const QueueCase &c : kQueueCases) {
        LogQueue queue(c.limits);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step &step = c.steps[i];
            if (step.kind == Step::Push) {
                EXPECT_EQ(queue.push(step.text), step.outcome) << c.name << ", step " << i;
            } else {
                EXPECT_EQ(queue.take().value_or(""), step.text) << c.name << ", step " << i;
            }
        }
    }
}

// The pipe read until the channel has written every line it holds.
std::string readAll(testing::FullPipe &pipe, LogChannel &channel) {
    return pipe.readUntil([&channel] { return channel.flush(10ms); }, 20s);
}

TEST(LogChannel, ALogNobodyReadsNeverHoldsTheThreadThatLogsAndSaysWhatItDropped) {
    testing::FullPipe pipe;
    LogChannel channel(pipe.writeEnd());
    constexpr int kLines = 10000;
    // On a thread of its own: a post that waited on the pipe would never return.
    std::future<void> posted = std::async(std::launch::async, [&channel] {
        for (int i = 0; i < kLines; ++i) {
            channel.post("elo-touch: line " + std::to_string(i) + "\n");
        }
    });
    if (posted.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "a post waited on the full pipe";
        while (posted.wait_for(0s) != std::future_status::ready) {
            readAll(pipe, channel);  // lets it go on, so that the test ends
        }
        return;
    }
    EXPECT_FALSE(channel.flush(50ms)) << "the pipe takes nothing, so nothing can have been written";

    const std::string text = readAll(pipe, channel);
    // Every line kept is there in order from the first; the rest are one count after them.
    const std::regex line("elo-touch: line ([0-9]+)\n");
    int kept = 0;
    auto at = text.cbegin();
    std::smatch match;
    while (std::regex_search(at, text.cend(), match, line, std::regex_constants::match_continuous)) {
        ASSERT_EQ(std::stoi(match[1]), kept) << text.substr(0, 200);
        ++kept;
        at = match[0].second;
    }
    EXPECT_GE(kept, static_cast<int>(LogQueueLimits{}.lines));
    EXPECT_EQ(std::string(at, text.cend()), "elo-runtime: " + std::to_string(kLines - kept) +
                                                " notices dropped while the log was blocked\n");
    // The log drained: the next line is written, after the count.
    channel.post("elo-touch: after\n");
    EXPECT_EQ(readAll(pipe, channel), "elo-touch: after\n");
}

TEST(LogChannel, RepeatsOnABlockedLogComeOutAsOneLineAndACount) {
    testing::FullPipe pipe;
    LogChannel channel(pipe.writeEnd());
    // The writer takes the first line at once and waits on the full pipe with it.
    channel.post("elo-touch: first\n");
    constexpr int kRequests = 696000;
    for (int i = 0; i < kRequests; ++i) {
        channel.post("elo-touch: a reader asks again\n");
    }
    channel.post("elo-touch: last\n");
    EXPECT_EQ(
        readAll(pipe, channel),
        "elo-touch: first\n" + repeated("elo-touch: a reader asks again\n", kRequests) + "elo-touch: last\n");
}

// Standard error of this process on `fd` while it lives.
class StandardErrorOn {
public:
    explicit StandardErrorOn(int fd) : saved_(::dup(STDERR_FILENO)) { ::dup2(fd, STDERR_FILENO); }
    ~StandardErrorOn() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    StandardErrorOn(const StandardErrorOn &) = delete;
    StandardErrorOn &operator=(const StandardErrorOn &) = delete;

private:
    int saved_;
};

TEST(ErrorStreamThroughLog, WhatIsWrittenOnCerrTakesItsPlaceAmongTheLogsLinesWhole) {
    testing::FullPipe pipe;
    std::string text;
    {
        const StandardErrorOn onPipe(pipe.writeEnd());
        const ErrorStreamThroughLog through;
        // On a thread of its own: a write on std::cerr that waited on the full pipe would never end.
        std::future<void> written = std::async(std::launch::async, [] {
            standardErrorLog().post("elo-touch: first\n");
            for (int i = 0; i < 2; ++i) {
                std::cerr << "elo-touch: "
                          << "second" << std::endl;
            }
            standardErrorLog().post("elo-touch: third\n");
            std::cerr << "Which one? " << std::flush;
        });
        EXPECT_EQ(written.wait_for(20s), std::future_status::ready) << "std::cerr waited on the full log";
        // Reading the pipe lets a write that waited go on, so the test ends either way.
        text = readAll(pipe, standardErrorLog());
    }
    EXPECT_EQ(text,
              "elo-touch: first\n" + repeated("elo-touch: second\n", 2) + "elo-touch: third\nWhich one? ");
}

}  // namespace
}  // namespace elo::runtime
