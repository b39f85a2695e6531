// Recordings of the raw bytes a controller sent after configuration, each run
// of bytes with the time it arrived, so that a session can be decoded again
// offline through the same module.
//
// File layout, every integer little-endian:
//
//   header, 8 bytes:  'E' 'L' 'O' 'R' 'E' 'C' | 0x01 format version | 0x00 reserved
//   then zero or more runs, one per read from the port:
//     0-7   microseconds since streaming began (u64), never less than the run before
//     8-11  byte count n (u32), 1 to kMaxRunBytes
//     12-   the n bytes, exactly as read
//
// The reader is a pure function of a byte buffer and validates strictly: the
// first fault ends parsing with one error naming its offset in the file.
#ifndef ELO_RUNTIME_RECORDING_H
#define ELO_RUNTIME_RECORDING_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace elo::runtime {

inline constexpr std::array<uint8_t, 6> kRecordingMagic = {'E', 'L', 'O', 'R', 'E', 'C'};
inline constexpr uint8_t kRecordingVersion = 1;
inline constexpr std::size_t kRecordingHeaderSize = 8;
inline constexpr std::size_t kRunHeaderSize = 12;
inline constexpr std::size_t kMaxRunBytes = 65536;

struct RecordedRun {
    uint64_t micros = 0;
    std::vector<uint8_t> bytes;
    friend bool operator==(const RecordedRun &, const RecordedRun &) = default;
};

struct RecordingError {
    std::size_t offset = 0;
    std::string reason;
    // "bad recording at offset N: reason"
    std::string message() const;
};

struct ParsedRecording {
    std::vector<RecordedRun> runs;        // the runs before the first fault
    std::optional<RecordingError> error;  // set when the buffer is not a valid recording
};

ParsedRecording parseRecording(std::span<const uint8_t> bytes);

// The encoder the writer uses, for tests and fuzz seeds.
std::vector<uint8_t> encodeRecordingHeader();
void appendRecordedRun(std::vector<uint8_t> &out, uint64_t micros, std::span<const uint8_t> bytes);

// Writes a recording as the runs come, one write per run, so that a session
// cut short still leaves every run it received on disk.
class RecordingWriter {
public:
    static std::unique_ptr<RecordingWriter> create(const std::string &path, std::string *error);
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter &) = delete;
    RecordingWriter &operator=(const RecordingWriter &) = delete;

    // Fails on an empty or oversize run and on a write error.
    bool append(uint64_t micros, std::span<const uint8_t> bytes, std::string *error);
    const std::string &path() const { return path_; }

private:
    RecordingWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    bool writeAll(const std::vector<uint8_t> &bytes, std::string *error);
    int fd_;
    std::string path_;
    uint64_t lastMicros_ = 0;
};

// The whole content of a file, or nullopt with "PATH: reason" in *error.
std::optional<std::vector<uint8_t>> readWholeFile(const std::string &path, std::string *error);

}  // namespace elo::runtime

#endif  // ELO_RUNTIME_RECORDING_H
