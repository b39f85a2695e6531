// The runtime's recording reader under fuzzing, both ways round:
//   - the input as a file: the reader never crashes, keeps its limits (runs of
//     1 to kMaxRunBytes bytes, time never going back), and the runs it returns
//     encode back to the file itself when it is valid, or to the part of it
//     before the fault when it is not, a fault that it places inside the file;
//   - the input as runs: encoded with the writer's encoder, they read back
//     unchanged and without error.
// Any other outcome traps.
//
// For the second way the input is cut into runs: a length byte n, then n + 1
// bytes (fewer at the end of the input), each run 0 to 255 microseconds after
// the one before, by the byte that follows it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "fuzz_input.h"
#include "recording.h"

namespace {

using elo::runtime::ParsedRecording;
using elo::runtime::RecordedRun;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "recording: %s\n", what);
    __builtin_trap();
}

std::vector<uint8_t> encode(const std::vector<RecordedRun> &runs) {
    std::vector<uint8_t> out = elo::runtime::encodeRecordingHeader();
    for (const RecordedRun &run : runs) {
        elo::runtime::appendRecordedRun(out, run.micros, run.bytes);
    }
    return out;
}

void readAsFile(std::span<const uint8_t> file) {
    const ParsedRecording parsed = elo::runtime::parseRecording(file);
    uint64_t previous = 0;
    for (const RecordedRun &run : parsed.runs) {
        if (run.bytes.empty() || run.bytes.size() > elo::runtime::kMaxRunBytes) {
            fail("a run outside 1 to kMaxRunBytes bytes");
        }
        if (run.micros < previous) {
            fail("a run earlier than the one before it");
        }
        previous = run.micros;
    }
    if (parsed.error && parsed.error->offset >= std::max<std::size_t>(file.size(), 1)) {
        fail("a fault placed outside the file");
    }
    if (!parsed.error || !parsed.runs.empty()) {
        const std::vector<uint8_t> again = encode(parsed.runs);
        const bool whole = again.size() == file.size();
        if (again.size() > file.size() || !std::equal(again.begin(), again.end(), file.begin())) {
            fail("the runs read do not encode back to the file they came from");
        }
        if (!parsed.error && !whole) {
            fail("a valid file with bytes that no run accounts for");
        }
        if (parsed.error && parsed.error->offset < again.size()) {
            fail("a fault placed inside the runs read before it");
        }
    }
}

void roundTripRuns(const uint8_t *data, std::size_t size) {
    elo::fuzzing::FuzzInput input(data, size);
    std::vector<RecordedRun> runs;
    uint64_t micros = 0;
    while (!input.empty()) {
        const std::size_t length = std::size_t{input.byte()} + 1;
        const auto bytes = input.bytes(length);
        if (bytes.empty()) {
            break;
        }
        runs.push_back(RecordedRun{micros, {bytes.begin(), bytes.end()}});
        micros += input.byte();
    }
    const ParsedRecording parsed = elo::runtime::parseRecording(encode(runs));
    if (parsed.error) {
        fail("an encoded recording read with an error");
    }
    if (parsed.runs != runs) {
        fail("an encoded recording read back other runs");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    readAsFile(std::span<const uint8_t>(data, size));
    roundTripRuns(data, size);
    return 0;
}
