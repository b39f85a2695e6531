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
// The reader validates strictly and goes record by record, in memory that
// does not grow with the file: the first fault ends it with one error naming
// its offset in the file. A fault of the file's last record that is only its
// end coming too soon (the recorder killed, the disk full) is a damaged tail:
// every record before it is whole and may be played.
#ifndef ELO_RUNTIME_RECORDING_H
#define ELO_RUNTIME_RECORDING_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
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
    // The file ends inside its last record; everything before it is whole.
    bool tail = false;
    // "bad recording at offset N: reason"
    std::string message() const;
};

struct ParsedRecording {
    std::vector<RecordedRun> runs;        // the runs before the first fault
    std::optional<RecordingError> error;  // set when the buffer is not a valid recording
};

ParsedRecording parseRecording(std::span<const uint8_t> bytes);

// One run as the reader hands it out: the bytes stay valid until the next call.
struct RunView {
    uint64_t micros = 0;
    std::span<const uint8_t> bytes;
};

// Reads a recording from a source of bytes record by record. Its memory is
// one buffer of the source and one run of at most kMaxRunBytes, whatever the
// size of the file.
class RecordingReader {
public:
    // Fills up to `size` bytes at `into`; returns how many (0 at the end), or
    // -1 after a read error, with its reason in *error.
    using Source = std::function<long(uint8_t *into, std::size_t size, std::string *error)>;
    explicit RecordingReader(Source source);

    enum class Step { Run, End, Fault };
    // The next run (run()), the clean end, or a fault (fault(), or a read
    // error in readError()). After End or Fault it stays there.
    Step next();
    const RunView &run() const { return run_; }
    const std::optional<RecordingError> &fault() const { return fault_; }
    const std::string &readError() const { return readError_; }
    // The runs handed out so far.
    uint64_t runsRead() const { return runsRead_; }

private:
    // Copies up to `size` bytes into `into`; fewer only at the end or a read error.
    std::size_t take(uint8_t *into, std::size_t size);
    Step failAt(std::size_t offset, std::string reason, bool tail = false);

    Source source_;
    std::vector<uint8_t> buffer_;
    std::size_t bufferAt_ = 0;
    std::size_t bufferEnd_ = 0;
    bool sourceEnded_ = false;
    std::vector<uint8_t> runBytes_;
    RunView run_;
    bool headerRead_ = false;
    std::optional<Step> finished_;
    std::size_t offset_ = 0;  // in the file, of the next record
    uint64_t previousMicros_ = 0;
    uint64_t runsRead_ = 0;
    std::optional<RecordingError> fault_;
    std::string readError_;
};

// A recording file opened for reading.
class RecordingFile {
public:
    // Refuses what is not a regular file (a directory, a device) and what cannot be opened, with
    // "PATH: reason" in *error.
    static std::unique_ptr<RecordingFile> open(const std::string &path, std::string *error);
    ~RecordingFile();
    RecordingFile(const RecordingFile &) = delete;
    RecordingFile &operator=(const RecordingFile &) = delete;

    // A reader from the file's start; one reader at a time.
    RecordingReader reader();
    const std::string &path() const { return path_; }

private:
    RecordingFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
};

// The encoder the writer uses, for tests and fuzz seeds.
std::vector<uint8_t> encodeRecordingHeader();
void appendRecordedRun(std::vector<uint8_t> &out, uint64_t micros, std::span<const uint8_t> bytes);

// What a look through a whole recording found, before any of it is played.
struct RecordingCheck {
    uint64_t runs = 0;                    // the whole records before the end or the fault
    std::optional<RecordingError> fault;  // the file's own fault, if any
    std::string readError;                // "PATH: reason" when reading failed
    bool stopped = false;                 // a stop signal came before the end
    // Everything before the end may be played: no fault, or only a damaged tail.
    bool playable() const { return readError.empty() && !stopped && (!fault || fault->tail); }
};

// Reads `reader` to its end or first fault, keeping nothing but the count;
// `stopped` (a stop signal, say) ends it between records.
RecordingCheck checkRecording(RecordingReader reader, const std::function<bool()> &stopped = {});

// Writes a recording as the runs come, each record whole in one write, so
// that a session cut short (killed, the disk full) still leaves every record
// it received on disk, readable up to a damaged tail at most.
//
// create() only checks that the file can be written: nothing is written, and
// an existing file is left as it is, until start() (or the first append). A
// regular file (or a new one) is then written under a temporary name beside
// it and renamed over it with its header, so the name never points at an
// emptied file: before start() the old recording, after it the new one, with
// the old one's mode (one kept private stays private).
//
// A pipe (a FIFO, to another program) is opened by create() itself, without
// waiting for a reader: one that no program reads is refused then, in one line,
// instead of holding the run loop at the first bytes. A reader that goes away
// later fails the next write (EPIPE, SIGPIPE being ignored) and ends the run.
class RecordingWriter {
public:
    static std::unique_ptr<RecordingWriter> create(const std::string &path, std::string *error);
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter &) = delete;
    RecordingWriter &operator=(const RecordingWriter &) = delete;

    // Puts the file in place with its header. Once only; later calls do nothing.
    bool start(std::string *error);
    // Fails on an empty or oversize run and on a write error.
    bool append(uint64_t micros, std::span<const uint8_t> bytes, std::string *error);
    const std::string &path() const { return path_; }

private:
    RecordingWriter(std::string path, bool inPlace) : path_(std::move(path)), inPlace_(inPlace) {}
    bool openPipe(std::string *error);
    bool writeAll(const std::vector<uint8_t> &bytes, std::string *error);
    // "PATH: reason" for the write that failed with errno.
    std::string writeFailure() const;
    int fd_ = -1;
    bool started_ = false;
    std::string path_;
    bool inPlace_;  // not a regular file (a pipe, a device): written where it stands
    uint64_t lastMicros_ = 0;
};

// The whole content of a file, or nullopt with "PATH: reason" in *error.
std::optional<std::vector<uint8_t>> readWholeFile(const std::string &path, std::string *error);

}  // namespace elo::runtime

#endif  // ELO_RUNTIME_RECORDING_H
