// The log route of the driver's lines: the calling thread's own, so that a
// device run on a thread of its own catches its lines and no other's.

#include "log_route.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace elo::runtime {
namespace {

TEST(LogRoute, EachThreadsLinesGoToThatThreadsRouteAlone) {
    std::vector<std::string> mainLines;
    std::vector<std::string> workerLines;
    const ScopedLogRoute mainRoute([&](std::string_view text) { mainLines.emplace_back(text); });
    std::promise<void> workerRouted;
    std::promise<void> mainLogged;
    std::thread worker([&] {
        const ScopedLogRoute workerRoute([&](std::string_view text) { workerLines.emplace_back(text); });
        workerRouted.set_value();
        // Both routes are in place now: each thread logs while the other's stands.
        mainLogged.get_future().wait();
        logMessage("ELO: from the worker\n");
    });
    workerRouted.get_future().wait();
    logMessage("ELO: from the main thread\n");
    mainLogged.set_value();
    worker.join();
    EXPECT_EQ(workerLines, std::vector<std::string>{"ELO: from the worker\n"});
    EXPECT_EQ(mainLines, std::vector<std::string>{"ELO: from the main thread\n"});
}

TEST(LogRoute, AScopedRouteRestoresTheOneBeforeIt) {
    std::vector<std::string> outer;
    std::vector<std::string> inner;
    const ScopedLogRoute outerRoute([&](std::string_view text) { outer.emplace_back(text); });
    {
        const ScopedLogRoute innerRoute([&](std::string_view text) { inner.emplace_back(text); });
        logMessage("one\n");
    }
    logMessage("two\n");
    EXPECT_EQ(inner, std::vector<std::string>{"one\n"});
    EXPECT_EQ(outer, std::vector<std::string>{"two\n"});
}

TEST(LogRoute, ARouteThatThrowsDoesNotUnwindTheCaller) {
    const ScopedLogRoute throwing([](std::string_view) { throw std::runtime_error("the route broke"); });
    // The driver calls ErrorF, which comes here: nothing may leave it.
    EXPECT_NO_THROW(logMessage("elo-runtime: a line that goes to standard error instead\n"));
}

}  // namespace
}  // namespace elo::runtime
