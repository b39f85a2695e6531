#include "recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace elo::runtime {
namespace {

constexpr std::size_t kVersionOffset = kRecordingMagic.size();
constexpr std::size_t kReservedOffset = kVersionOffset + 1;
constexpr std::size_t kRunLengthOffset = 8;

uint64_t readLittle(std::span<const uint8_t> bytes, std::size_t offset, std::size_t width) {
    uint64_t value = 0;
    for (std::size_t i = width; i > 0; --i) {
        value = (value << 8) | bytes[offset + i - 1];
    }
    return value;
}

void writeLittle(std::vector<uint8_t> &out, uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

ParsedRecording fail(ParsedRecording parsed, std::size_t offset, std::string reason) {
    parsed.error = RecordingError{offset, std::move(reason)};
    return parsed;
}

std::string systemReason(const std::string &path) {
    return path + ": " + std::strerror(errno);
}

}  // namespace

std::string RecordingError::message() const {
    return "bad recording at offset " + std::to_string(offset) + ": " + reason;
}

ParsedRecording parseRecording(std::span<const uint8_t> bytes) {
    ParsedRecording parsed;
    if (bytes.size() < kRecordingHeaderSize) {
        return fail(std::move(parsed), 0,
                    "file too short for the header (" + std::to_string(bytes.size()) + " of " +
                        std::to_string(kRecordingHeaderSize) + " bytes)");
    }
    if (!std::equal(kRecordingMagic.begin(), kRecordingMagic.end(), bytes.begin())) {
        return fail(std::move(parsed), 0, "not a recording (bad magic)");
    }
    if (bytes[kVersionOffset] != kRecordingVersion) {
        return fail(std::move(parsed), kVersionOffset,
                    "unsupported format version " + std::to_string(bytes[kVersionOffset]));
    }
    if (bytes[kReservedOffset] != 0) {
        return fail(std::move(parsed), kReservedOffset, "reserved header byte is not zero");
    }

    std::size_t offset = kRecordingHeaderSize;
    uint64_t previousMicros = 0;
    while (offset < bytes.size()) {
        const std::size_t left = bytes.size() - offset;
        if (left < kRunHeaderSize) {
            return fail(std::move(parsed), offset,
                        "truncated run header (" + std::to_string(left) + " of " +
                            std::to_string(kRunHeaderSize) + " bytes)");
        }
        const uint64_t micros = readLittle(bytes, offset, 8);
        const uint64_t length = readLittle(bytes, offset + kRunLengthOffset, 4);
        if (length == 0) {
            return fail(std::move(parsed), offset + kRunLengthOffset, "empty run");
        }
        if (length > kMaxRunBytes) {
            return fail(std::move(parsed), offset + kRunLengthOffset,
                        "run length " + std::to_string(length) + " exceeds " + std::to_string(kMaxRunBytes));
        }
        if (micros < previousMicros) {
            return fail(std::move(parsed), offset,
                        "time goes back (" + std::to_string(micros) + " us after " +
                            std::to_string(previousMicros) + " us)");
        }
        const std::size_t present = left - kRunHeaderSize;
        if (present < length) {
            return fail(std::move(parsed), offset,
                        "truncated run (" + std::to_string(length) + " bytes announced, " +
                            std::to_string(present) + " present)");
        }
        const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(offset + kRunHeaderSize);
        parsed.runs.push_back(
            RecordedRun{micros, std::vector<uint8_t>(first, first + static_cast<std::ptrdiff_t>(length))});
        previousMicros = micros;
        offset += kRunHeaderSize + static_cast<std::size_t>(length);
    }
    return parsed;
}

std::vector<uint8_t> encodeRecordingHeader() {
    std::vector<uint8_t> out(kRecordingMagic.begin(), kRecordingMagic.end());
    out.push_back(kRecordingVersion);
    out.push_back(0);
    return out;
}

void appendRecordedRun(std::vector<uint8_t> &out, uint64_t micros, std::span<const uint8_t> bytes) {
    writeLittle(out, micros, 8);
    writeLittle(out, bytes.size(), 4);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

std::unique_ptr<RecordingWriter> RecordingWriter::create(const std::string &path, std::string *error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = systemReason(path);
        return nullptr;
    }
    std::unique_ptr<RecordingWriter> writer(new RecordingWriter(fd, path));
    if (!writer->writeAll(encodeRecordingHeader(), error)) {
        return nullptr;
    }
    return writer;
}

RecordingWriter::~RecordingWriter() {
    ::close(fd_);
}

bool RecordingWriter::append(uint64_t micros, std::span<const uint8_t> bytes, std::string *error) {
    if (bytes.empty() || bytes.size() > kMaxRunBytes) {
        *error = path_ + ": run of " + std::to_string(bytes.size()) + " bytes cannot be recorded";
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
    lastMicros_ = micros;
    return true;
}

bool RecordingWriter::writeAll(const std::vector<uint8_t> &bytes, std::string *error) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            *error = systemReason(path_);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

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
