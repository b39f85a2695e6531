/*
 * Reads, checks and writes recordings: a fixed header, then timed runs of bytes. For reading, a
 * source callback over memory or a descriptor fills a chunk buffer, and next() cuts one record at
 * a time out of it until the end or the first fault, which then sticks. parseRecording and
 * checkRecording both drive next(), one keeping the runs and the other only their count. For
 * writing, create() chooses between replacing a regular file and writing in place, start() puts
 * the header down, and append() adds one encoded record per call, starting the file itself if need
 * be.
 */
#include "recording.h"

#include "replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>

namespace elo::runtime {
namespace {

// The magic takes 6 bytes, so the version sits at offset 6 and the reserved byte at 7, which fills
// the 8-byte header.
constexpr std::size_t kVersionOffset = kRecordingMagic.size();
constexpr std::size_t kReservedOffset = kVersionOffset + 1;
// Counted from the start of a run header, whose first 8 bytes are the time.
constexpr std::size_t kRunLengthOffset = 8;
// The reader takes the file in pieces of this size.
constexpr std::size_t kReadChunk = 65536;
// A new recording, less the umask.
constexpr mode_t kNewRecordingMode = 0644;

// Walks from the last byte, the most significant, down to the first: 01 02 00 00 gives 0x0201,
// which is 513. Nothing is checked here, so offset + width must lie inside `bytes` and width must
// not exceed 8.
uint64_t readLittle(std::span<const uint8_t> bytes, std::size_t offset, std::size_t width) {
    uint64_t value = 0;
    for (std::size_t i = width; i > 0; --i) {
        value = (value << 8) | bytes[offset + i - 1];
    }
    return value;
}

// The inverse of readLittle, low byte first: 513 in width 4 becomes 01 02 00 00. Bits above the
// width are dropped silently, so the caller must pass a value that fits.
void writeLittle(std::vector<uint8_t> &out, uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// Reads errno, so call it straight after the failed call, before a close() that may change it.
std::string systemReason(const std::string &path) {
    return path + ": " + std::strerror(errno);
}

}  // namespace

std::string RecordingError::message() const {
    return "bad recording at offset " + std::to_string(offset) + ": " + reason;
}

// The run buffer gets its full size once, so next() can take any permitted length without
// allocating.
RecordingReader::RecordingReader(Source source)
    : source_(std::move(source)), buffer_(kReadChunk), runBytes_(kMaxRunBytes) {}

// Joins pieces across buffer refills, so a record may straddle two chunks or arrive from a source
// that returns little at a time. A short count tells the caller that the source has ended or
// failed.
std::size_t RecordingReader::take(uint8_t *into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        if (bufferAt_ == bufferEnd_) {
            if (sourceEnded_) {
                break;
            }
            const long n = source_(buffer_.data(), buffer_.size(), &readError_);
            // End and read error both stop the source from being asked again; only the text left
            // in readError_ tells them apart.
            if (n <= 0) {
                sourceEnded_ = true;
                break;
            }
            bufferAt_ = 0;
            bufferEnd_ = static_cast<std::size_t>(n);
        }
        const std::size_t step = std::min(size - done, bufferEnd_ - bufferAt_);
        std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(bufferAt_), step, into + done);
        bufferAt_ += step;
        done += step;
    }
    return done;
}

// Callers find either fault_ or readError_ set, not both: on a read error the offset and reason
// passed in are dropped.
RecordingReader::Step RecordingReader::failAt(std::size_t offset, std::string reason, bool tail) {
    if (!readError_.empty()) {
        // What looked like the end was a read that failed: the file's own
        // content is not at fault.
        finished_ = Step::Fault;
        return Step::Fault;
    }
    fault_ = RecordingError{offset, std::move(reason), tail};
    finished_ = Step::Fault;
    return Step::Fault;
}

RecordingReader::Step RecordingReader::next() {
    // Repeated calls after the end return the same step without touching the source or the last
    // run.
    if (finished_) {
        return *finished_;
    }
    if (!headerRead_) {
        std::array<uint8_t, kRecordingHeaderSize> header{};
        const std::size_t got = take(header.data(), header.size());
        // A short header is not marked as a tail, because no whole record comes before it; an
        // empty file ends up here with 0 of 8 bytes.
        if (got < header.size()) {
            return failAt(0, "file too short for the header (" + std::to_string(got) + " of " +
                                 std::to_string(kRecordingHeaderSize) + " bytes)");
        }
        if (!std::equal(kRecordingMagic.begin(), kRecordingMagic.end(), header.begin())) {
            return failAt(0, "not a recording (bad magic)");
        }
        if (header[kVersionOffset] != kRecordingVersion) {
            return failAt(kVersionOffset,
                          "unsupported format version " + std::to_string(header[kVersionOffset]));
        }
        if (header[kReservedOffset] != 0) {
            return failAt(kReservedOffset, "reserved header byte is not zero");
        }
        headerRead_ = true;
        offset_ = kRecordingHeaderSize;
    }

    std::array<uint8_t, kRunHeaderSize> runHeader{};
    const std::size_t got = take(runHeader.data(), runHeader.size());
    // No bytes at all at a record boundary is the clean end. If a read error caused it, control
    // falls through to the next check, where failAt reports the error instead.
    if (got == 0 && readError_.empty()) {
        finished_ = Step::End;
        return Step::End;
    }
    if (got < runHeader.size()) {
        return failAt(offset_,
                      "truncated run header (" + std::to_string(got) + " of " +
                          std::to_string(kRunHeaderSize) + " bytes)",
                      true);
    }
    const uint64_t micros = readLittle(runHeader, 0, 8);
    const uint64_t length = readLittle(runHeader, kRunLengthOffset, 4);
    if (length == 0) {
        return failAt(offset_ + kRunLengthOffset, "empty run");
    }
    // Must come before the bytes are taken: runBytes_ holds kMaxRunBytes and take() does not know
    // its size, so a larger length would write past its end.
    if (length > kMaxRunBytes) {
        return failAt(offset_ + kRunLengthOffset,
                      "run length " + std::to_string(length) + " exceeds " + std::to_string(kMaxRunBytes));
    }
    // Equal times pass, and since previousMicros_ starts at 0 the first run may carry any time.
    if (micros < previousMicros_) {
        return failAt(offset_, "time goes back (" + std::to_string(micros) + " us after " +
                                   std::to_string(previousMicros_) + " us)");
    }
    const auto size = static_cast<std::size_t>(length);
    const std::size_t present = take(runBytes_.data(), size);
    // The fault names the start of the record, not the place where the bytes ran out. If the first
    // run announces 5 bytes and 2 are present, the offset is 8 and the fault is a tail.
    if (present < size) {
        return failAt(offset_,
                      "truncated run (" + std::to_string(length) + " bytes announced, " +
                          std::to_string(present) + " present)",
                      true);
    }
    run_ = RunView{micros, std::span<const uint8_t>(runBytes_.data(), size)};
    previousMicros_ = micros;
    // Moves on only after a whole record: a first run of 5 bytes takes the offset from 8 to 8 + 12
    // + 5 = 25.
    offset_ += kRunHeaderSize + size;
    ++runsRead_;
    return Step::Run;
}

// Once `at` reaches the size the source returns 0, which the reader takes as the end. Memory
// cannot fail to read, so the error argument goes unused.
ParsedRecording parseRecording(std::span<const uint8_t> bytes) {
    std::size_t at = 0;
    RecordingReader reader([&bytes, &at](uint8_t *into, std::size_t size, std::string *) -> long {
        const std::size_t step = std::min(size, bytes.size() - at);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), step, into);
        at += step;
        return static_cast<long>(step);
    });
    ParsedRecording parsed;
    while (reader.next() == RecordingReader::Step::Run) {
        const RunView &run = reader.run();
        // The bytes are copied because the view points into the reader's own buffer, which the
        // next call overwrites.
        parsed.runs.push_back(
            RecordedRun{run.micros, std::vector<uint8_t>(run.bytes.begin(), run.bytes.end())});
    }
    parsed.error = reader.fault();
    return parsed;
}

// Uses the reader up, so playing the recording afterwards needs a fresh one. `stopped` is asked
// before each record, the first included; an empty function is not called.
RecordingCheck checkRecording(RecordingReader reader, const std::function<bool()> &stopped) {
    RecordingCheck check;
    for (;;) {
        if (stopped && stopped()) {
            check.stopped = true;
            break;
        }
        const RecordingReader::Step step = reader.next();
        if (step != RecordingReader::Step::Run) {
            break;
        }
    }
    check.runs = reader.runsRead();
    check.fault = reader.fault();
    check.readError = reader.readError();
    return check;
}

std::unique_ptr<RecordingFile> RecordingFile::open(const std::string &path, std::string *error) {
    // Without O_NONBLOCK, opening a pipe for reading would wait for a writer; this way the open
    // returns and the type check below can refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = systemReason(path);
        return nullptr;
    }
    struct stat status {};
    // Asks about the open descriptor rather than the path, so the file checked is the file that
    // will be read, even if the name is changed meanwhile.
    if (::fstat(fd, &status) != 0) {
        *error = systemReason(path);
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        *error = path + ": " + (S_ISDIR(status.st_mode) ? std::strerror(EISDIR) : "not a regular file");
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<RecordingFile>(new RecordingFile(fd, path));
}

RecordingFile::~RecordingFile() {
    ::close(fd_);
}

// The reader holds a pointer to this object, which must therefore outlive it and stay where it is.
// Readers share the descriptor's position, so making a second one moves the first back to the
// start too.
RecordingReader RecordingFile::reader() {
    ::lseek(fd_, 0, SEEK_SET);
    return RecordingReader([this](uint8_t *into, std::size_t size, std::string *error) -> long {
        for (;;) {
            const ssize_t n = ::read(fd_, into, size);
            // A signal that interrupts the read is not an error, so it is tried again; any other
            // failure goes back as a negative count and ends the reader.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                *error = systemReason(path_);
            }
            return static_cast<long>(n);
        }
    });
}

std::vector<uint8_t> encodeRecordingHeader() {
    std::vector<uint8_t> out(kRecordingMagic.begin(), kRecordingMagic.end());
    out.push_back(kRecordingVersion);
    out.push_back(0);
    return out;
}

// Does not check the length; append() does that for the writer. Two bytes at 1000 us become E8 03
// and six zeros, then 02 00 00 00, then the two bytes: 14 in all.
void appendRecordedRun(std::vector<uint8_t> &out, uint64_t micros, std::span<const uint8_t> bytes) {
    writeLittle(out, micros, 8);
    writeLittle(out, bytes.size(), 4);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

std::unique_ptr<RecordingWriter> RecordingWriter::create(const std::string &path, std::string *error) {
    if (path.empty()) {
        *error = "no file named for the recording";
        return nullptr;
    }
    struct stat status {};
    // lstat looks at a link itself rather than its target, so a link takes the in-place branch and
    // is not replaced by the rename. A missing file is no error: it passes on to the directory
    // check.
    if (::lstat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            *error = path + ": " + std::strerror(EISDIR);
            return nullptr;
        }
        if (!S_ISREG(status.st_mode)) {
            // A link, a pipe, a device: written where it stands, once streaming starts; a link
            // only when root or this user owns it (and every link after it).
            std::string refusal;
            if (S_ISLNK(status.st_mode) && followOwnLinks(path, &refusal).empty()) {
                *error = path + ": " + refusal;
                return nullptr;
            }
            // Only asks for permission; opening with truncation here would empty the target before
            // start().
            if (::access(path.c_str(), W_OK) != 0) {
                *error = systemReason(path);
                return nullptr;
            }
            std::unique_ptr<RecordingWriter> writer(new RecordingWriter(path, true));
            // stat follows links, unlike the lstat above, so a link to a pipe also has its pipe
            // opened now.
            if (::stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode) && !writer->openPipe(error)) {
                return nullptr;
            }
            return writer;
        }
    } else if (errno != ENOENT) {
        *error = systemReason(path);
        return nullptr;
    }
    // A new file or a regular one: it is renamed into place, so the directory must take it.
    const std::string directory = std::filesystem::path(path).parent_path().string();
    // A bare file name has an empty parent, which stands for the current directory. Creating and
    // renaming an entry needs both write and search permission on it.
    if (::access(directory.empty() ? "." : directory.c_str(), W_OK | X_OK) != 0) {
        *error = errno == ENOENT ? systemReason(path) : systemReason(directory.empty() ? "." : directory);
        return nullptr;
    }
    return std::unique_ptr<RecordingWriter>(new RecordingWriter(path, false));
}

RecordingWriter::~RecordingWriter() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool RecordingWriter::openPipe(std::string *error) {
    // A pipe opened for writing waits for a reader without end, and the run loop with it: opened
    // now, without waiting, a pipe that no program reads is refused before anything has started.
    // The descriptor then blocks again, so a slow reader slows the recording down, not loses it.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errno == ENXIO ? path_ + ": a pipe that no program reads (start its reader first)"
                                : systemReason(path_);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // Clears the one flag and keeps the others as they were.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        *error = systemReason(path_);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

bool RecordingWriter::start(std::string *error) {
    if (started_) {
        return true;
    }
    if (inPlace_) {
        // A pipe already has its descriptor from create(); anything else written in place is
        // opened and truncated only now.
        if (fd_ < 0) {
            fd_ = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd_ < 0) {
                *error = systemReason(path_);
                return false;
            }
        }
        started_ = writeAll(encodeRecordingHeader(), error);
        return started_;
    }
    // Lies in the same directory as the target, since a rename cannot cross file systems. For
    // "a.rec" in process 42 the name is "a.rec.partial-42".
    const std::string temporary = path_ + ".partial-" + std::to_string(::getpid());
    // A recording replaced keeps the old one's mode: one kept private stays private. It takes its
    // place with the first bytes streamed, on the run thread: unsynced, so that the first touch
    // never waits on the disk (its records after it are not synced either).
    const std::unique_ptr<ReplacementFile> file =
        ReplacementFile::create(temporary, path_, kNewRecordingMode, Durability::Unsynced);
    if (!file) {
        *error = systemReason(temporary);
        return false;
    }
    const std::vector<uint8_t> header = encodeRecordingHeader();
    // The header goes in before the file takes its name, so whoever opens the path finds at least
    // a valid, empty recording.
    if (!file->write(std::string_view(reinterpret_cast<const char *>(header.data()), header.size()))) {
        *error = writeFailure();
        return false;
    }
    // The same descriptor stays open for append(), and the destructor closes it.
    fd_ = file->putInPlaceAndKeepOpen();
    if (fd_ < 0) {
        *error = systemReason(path_);
        return false;
    }
    started_ = true;
    return true;
}

bool RecordingWriter::append(uint64_t micros, std::span<const uint8_t> bytes, std::string *error) {
    // The same limits as next() applies, checked before start(), so a refused run does not replace
    // an existing recording.
    if (bytes.empty() || bytes.size() > kMaxRunBytes) {
        *error = path_ + ": run of " + std::to_string(bytes.size()) + " bytes cannot be recorded";
        return false;
    }
    if (!start(error)) {
        return false;
    }
    // Runs keep their order in time even if the clock is read out of turn.
    micros = std::max(micros, lastMicros_);
    std::vector<uint8_t> record;
    record.reserve(kRunHeaderSize + bytes.size());
    appendRecordedRun(record, micros, bytes);
    if (!writeAll(record, error)) {
        return false;
    }
    // Advances only after the whole record is written. With 500 here, a run stamped 480 is
    // recorded at 500, which next() accepts because equal times pass.
    lastMicros_ = micros;
    return true;
}

std::string RecordingWriter::writeFailure() const {
    // EPIPE comes back where SIGPIPE is ignored (as elo-touch does): the run ends on it.
    return errno == EPIPE ? path_ + ": the program reading the pipe went away" : systemReason(path_);
}

// write() may accept only part: if 9 of 14 bytes go, the loop sends the remaining 5. On an error
// the part already written stays, which the reader then reports as a damaged tail.
bool RecordingWriter::writeAll(const std::vector<uint8_t> &bytes, std::string *error) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            *error = writeFailure();
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until read() returns 0 rather than trusting a size. An empty file gives an empty vector,
// which differs from the nullopt of a failure.
std::optional<std::vector<uint8_t>> readWholeFile(const std::string &path, std::string *error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = systemReason(path);
        return std::nullopt;
    }
    std::vector<uint8_t> content;
    uint8_t chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            *error = systemReason(path);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        content.insert(content.end(), chunk, chunk + n);
    }
    ::close(fd);
    return content;
}

}  // namespace elo::runtime
