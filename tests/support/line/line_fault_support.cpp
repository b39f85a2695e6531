/*
 * Makes both sides of a comparison from one list of seeded random reports: the bytes to put on a
 * line, bare or buried in garbage, and the touches a host must make of them. The touches come from
 * the reports, not from the bytes, so both sides need the same list. Separately, snapshots of the
 * open descriptors from before and after a run are compared to name what stayed open.
 */
#include "line/line_fault_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>

#include "child_process.h"
#include "wire.h"

namespace elo::testing {

Touch touchOf(const sim::Report &report) {
    // Raw y 1000 becomes 3096; raw y 5000 gives -904, which the mask wraps to 64632.
    return Touch{report.x, static_cast<uint16_t>((4096 - report.rawY) & 0xFFFF), (report.status & 0x04) == 0};
}

std::vector<Touch> touchesOf(const std::vector<sim::Report> &reports) {
    std::vector<Touch> touches;
    for (const sim::Report &report : reports) {
        touches.push_back(touchOf(report));
    }
    return touches;
}

Touch touchOf(const TouchEvent &event) {
    return Touch{event.x, event.y, event.touching != 0};
}

std::vector<sim::Report> randomReports(std::size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> word(0, 0xFFFF);
    std::vector<sim::Report> reports;
    for (std::size_t i = 0; i < count; ++i) {
        // Items in braces are evaluated left to right, so the three draws keep a fixed order and a
        // seed repeats its reports.
        reports.push_back(sim::Report{static_cast<uint8_t>(byte(random)), static_cast<uint16_t>(word(random)),
                                      static_cast<uint16_t>(word(random))});
    }
    return reports;
}

std::vector<uint8_t> lineBytesOf(const std::vector<sim::Report> &reports) {
    std::vector<uint8_t> bytes;
    for (const sim::Report &report : reports) {
        const std::vector<uint8_t> encoded = sim::encodeReport(report);
        bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    }
    return bytes;
}

std::vector<uint8_t> floodBytesOf(const std::vector<sim::Report> &reports, std::size_t garbageBytes,
                                  uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> kind(0, 99);
    std::uniform_int_distribution<int> anyByte(0, 255);
    const sim::wire::Packet acknowledge = sim::wire::replyPacket(elo::kAcknowledgeLetter);
    // One run goes before each report and one behind the last, hence the + 1, which also keeps an
    // empty list from dividing by zero. 103 bytes around 3 reports make runs of 25, 25 and 25,
    // then a last one of 28.
    const std::size_t runLength = garbageBytes / (reports.size() + 1);

    std::vector<uint8_t> bytes;
    const auto garbage = [&](std::size_t length) {
        uint8_t previous = 0;
        for (std::size_t i = 0; i < length;) {
            const int pick = kind(random);
            if (pick < 5 && length - i >= acknowledge.size() && previous != sim::wire::kLeadByte) {
                bytes.insert(bytes.end(), acknowledge.begin(), acknowledge.end());
                // A packet's last byte counts as the previous one, so the check below also covers
                // the seam behind a packet.
                previous = acknowledge.back();
                i += acknowledge.size();
                continue;
            }
            // A pick of 0 to 4 that could not place a packet, for want of room or behind a lead
            // byte, ends up here as a lead byte, so a run has exactly its length.
            uint8_t next = pick < 30   ? sim::wire::kLeadByte
                           : pick < 50 ? sim::wire::kReportLetter
                                       : static_cast<uint8_t>(anyByte(random));
            // Comes after the choice because the any-byte draw can yield the report letter too.
            if (previous == sim::wire::kLeadByte && next == sim::wire::kReportLetter) {
                next = sim::wire::kLeadByte;  // a run of lead bytes, never the start of a report
            }
            bytes.push_back(next);
            previous = next;
            ++i;
        }
    };
    for (const sim::Report &report : reports) {
        garbage(runLength);
        const std::vector<uint8_t> encoded = sim::encodeReport(report);
        bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    }
    garbage(garbageBytes - runLength * reports.size());
    return bytes;
}

Descriptors openDescriptors() {
    Descriptors descriptors;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        descriptors.emplace(fd, error ? "?" : target.string());
    }
    // The iterator's own descriptor is listed while it reads the directory.
    for (auto at = descriptors.begin(); at != descriptors.end();) {
        // The iterator is gone by now and its descriptor closed, so fcntl fails on that number and
        // the entry is dropped.
        at = ::fcntl(at->first, F_GETFD) < 0 ? descriptors.erase(at) : std::next(at);
    }
    return descriptors;
}

std::vector<std::string> newDescriptors(const Descriptors &before, const Descriptors &after) {
    // A terminal that went away meanwhile is the same descriptor still.
    const auto same = [](const std::string &was, const std::string &is) {
        const std::string gone = " (deleted)";
        return is == was || is == was + gone;
    };
    std::vector<std::string> added;
    for (const auto &[fd, target] : after) {
        const auto was = before.find(fd);
        // A number that was open before but now points elsewhere counts as new; one that was
        // closed meanwhile is not listed.
        if (was == before.end() || !same(was->second, target)) {
            added.push_back(std::to_string(fd) + " -> " + target);
        }
    }
    return added;
}

std::size_t lineCount(const std::string &text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

long long millisBetween(std::chrono::steady_clock::time_point from,
                        std::chrono::steady_clock::time_point to) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

std::unique_ptr<FarEnd> startFarEnd(const FarEndScript &script) {
    std::string error;
    auto farEnd = FarEnd::start(script, &error);
    // A fatal assertion can't be used in a function that returns a value, so a null goes on to the
    // caller, who must check it.
    EXPECT_TRUE(farEnd) << error;
    return farEnd;
}

}  // namespace elo::testing
