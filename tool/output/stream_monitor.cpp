/*
 * Splits a byte stream into ten-byte packets and runs of dropped bytes, and words the result for
 * people. push() feeds bytes one at a time into a buffer that is either empty or starts with a
 * lead byte; a full buffer becomes a packet mark. Dropped bytes gather in an open run, which is
 * closed by the next whole packet or by finish(). State carries over between calls, so the way the
 * input is cut up does not change the marks.
 */
#include "output/stream_monitor.h"

#include <cstdio>

namespace elo::tool {
namespace {

constexpr uint8_t kChecksumSeed = 0xFF;

// Leaves out the lead byte and the checksum itself, and needs a full packet. For 55 41 and seven
// zeros, 0xFF + 0x41 = 0x140, which is cut to 40.
uint8_t bodyChecksum(std::span<const uint8_t> packet) {
    unsigned sum = kChecksumSeed;
    for (std::size_t i = 1; i + 1 < kWirePacketSize; ++i) {
        sum += packet[i];
    }
    return static_cast<uint8_t>(sum & 0xFFu);
}

std::string hexByte(uint8_t byte) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

std::string letterName(uint8_t letter) {
    if (letter >= 0x21 && letter < 0x7F) {
        return std::string(1, static_cast<char>(letter));
    }
    return "0x" + hexByte(letter);
}

}  // namespace

// The view must be the one the mark was made under, since the mark does not record it and the
// wording depends on it.
std::string describeMark(const StreamMark &mark, StreamView view) {
    if (mark.kind == StreamMark::Kind::Dropped) {
        const std::string count = std::to_string(mark.dropped) + (mark.dropped == 1 ? " byte" : " bytes");
        return view == StreamView::Reports ? "dropped " + count + " (no 'U' 'T' at their start)"
                                           : "dropped " + count + " while hunting for the lead byte";
    }
    const std::string what =
        view == StreamView::Reports ? std::string("report") : "packet " + letterName(mark.letter);
    if (mark.checksumOk) {
        return what + " ok";
    }
    std::string text = what + " bad checksum (carried " + hexByte(mark.actual) + ", body gives " +
                       hexByte(mark.expected) + ")";
    if (view == StreamView::Reports) {
        text += "; the driver takes it all the same";
    } else {
        text += "; thrown away";
    }
    return text;
}

// The counts are kept, so totals run on across restarts.
void StreamMonitor::restart(StreamView view) {
    view_ = view;
    pending_.clear();
    openDropped_ = 0;
}

void StreamMonitor::drop(std::size_t n) {
    openDropped_ += n;
    // Bytes are counted at once but their run only when it closes, so droppedBytes can be ahead of
    // droppedRuns.
    counts_.droppedBytes += n;
}

void StreamMonitor::closeDropped(std::vector<StreamMark> &marks) {
    if (openDropped_ == 0) {
        return;
    }
    StreamMark mark;
    mark.kind = StreamMark::Kind::Dropped;
    mark.dropped = openDropped_;
    marks.push_back(std::move(mark));
    ++counts_.droppedRuns;
    openDropped_ = 0;
}

void StreamMonitor::takePacket(std::vector<StreamMark> &marks) {
    // Comes first so that the run before the packet is marked ahead of it.
    closeDropped(marks);
    StreamMark mark;
    mark.kind = StreamMark::Kind::Packet;
    mark.bytes.assign(pending_.begin(), pending_.begin() + kWirePacketSize);
    mark.letter = mark.bytes[1];
    mark.expected = bodyChecksum(mark.bytes);
    mark.actual = mark.bytes[kWirePacketSize - 1];
    mark.checksumOk = mark.expected == mark.actual;
    ++(mark.checksumOk ? counts_.goodPackets : counts_.badPackets);
    pending_.erase(pending_.begin(), pending_.begin() + kWirePacketSize);
    marks.push_back(std::move(mark));
}

std::vector<StreamMark> StreamMonitor::push(std::span<const uint8_t> bytes) {
    std::vector<StreamMark> marks;
    for (const uint8_t byte : bytes) {
        if (pending_.empty() && byte != kWireLeadByte) {
            drop(1);
            continue;
        }
        pending_.push_back(byte);
        // Two bytes are enough to decide here. 55 13 drops both; 55 55 54 drops the first 55 and
        // keeps the second, which then starts a report.
        if (view_ == StreamView::Reports && pending_.size() == 2 && pending_[1] != kWireReportLetter) {
            // The 'U' starts nothing; the byte after it is judged afresh.
            pending_.erase(pending_.begin());
            drop(1);
            if (pending_.front() != kWireLeadByte) {
                pending_.clear();
                drop(1);
            }
            continue;
        }
        if (pending_.size() == kWirePacketSize) {
            takePacket(marks);
        }
    }
    return marks;
}

std::vector<StreamMark> StreamMonitor::finish() {
    std::vector<StreamMark> marks;
    closeDropped(marks);
    return marks;
}

}  // namespace elo::tool
