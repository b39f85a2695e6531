// The tool's own view of the bytes on the line: which packets they hold, which
// checksums are right, and which bytes the driver's rules throw away while
// they resynchronise. The trace marks the line with it, and the doctor counts
// with it; it reads the stream the way the driver does but is not the driver,
// so it can say what the driver keeps quiet about (the driver never checks a
// touch report's checksum).
//
// Two ways to read the stream, as the driver reads it at that moment:
//   Replies  during the handshake: hunt for the lead byte 'U', take the nine
//            bytes after it, and check the checksum; a bad packet is thrown
//            away whole, its checksum byte included.
//   Reports  while streaming: a 'U' directly followed by 'T' starts a
//            ten-byte report, taken whole; any other byte is dropped.
#ifndef ELO_TOOL_STREAM_MONITOR_H
#define ELO_TOOL_STREAM_MONITOR_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace elo::tool {

// Controller packet, 10 bytes: 0 lead 'U' | 1-8 body, letter first | 9 checksum
// (0xFF plus the body, modulo 256). The tool keeps its own copy of these, as
// the simulator does; the tests hold the three against each other.
inline constexpr uint8_t kWireLeadByte = 0x55;
inline constexpr uint8_t kWireReportLetter = 'T';
inline constexpr std::size_t kWirePacketSize = 10;

enum class StreamView { Replies, Reports };

struct StreamMark {
    enum class Kind {
        Packet,   // a whole packet (a reply, or a report): see checksumOk
        Dropped,  // `dropped` bytes that began no packet
    };
    Kind kind = Kind::Packet;
    uint8_t letter = 0;  // Packet: its letter ('A', 'T', ...)
    bool checksumOk = true;
    uint8_t expected = 0;  // Packet: the checksum its body gives
    uint8_t actual = 0;    // Packet: the checksum it carried
    std::size_t dropped = 0;
    std::vector<uint8_t> bytes;  // Packet: its ten bytes
};

// One line of text for a mark, e.g. "report ok", "packet A bad checksum
// (carried BF, body gives 40)", "dropped 3 bytes (no 'U' 'T' at their start)".
std::string describeMark(const StreamMark &mark, StreamView view);

struct StreamCounts {
    uint64_t goodPackets = 0;  // checksum right
    uint64_t badPackets = 0;   // checksum wrong (a report with one is still taken by the driver)
    uint64_t droppedBytes = 0;
    uint64_t droppedRuns = 0;  // resynchronisations
};

class StreamMonitor {
public:
    explicit StreamMonitor(StreamView view) : view_(view) {}

    // Takes bytes as they came and gives the marks they complete, in order. A
    // run of dropped bytes is marked once it ends: when a packet begins, or at
    // finish().
    std::vector<StreamMark> push(std::span<const uint8_t> bytes);
    // Ends the stream: marks the dropped bytes still open. Bytes of a packet
    // not yet whole stay pending (they are not dropped: more may come).
    std::vector<StreamMark> finish();
    // Starts over in `view`, as the driver does when the port is opened anew;
    // what was pending is forgotten, uncounted.
    void restart(StreamView view);

    StreamView view() const { return view_; }
    const StreamCounts &counts() const { return counts_; }
    std::size_t pendingBytes() const { return pending_.size(); }

private:
    void drop(std::size_t n);
    void closeDropped(std::vector<StreamMark> &marks);
    void takePacket(std::vector<StreamMark> &marks);

    StreamView view_;
    std::vector<uint8_t> pending_;  // bytes not judged yet, from the first that may begin a packet
    std::size_t openDropped_ = 0;   // dropped bytes of the run not marked yet
    StreamCounts counts_;
};

}  // namespace elo::tool

#endif  // ELO_TOOL_STREAM_MONITOR_H
