/*
 * Turns touch samples into text lines and port traffic into a hex trace with remarks. TracePrinter
 * sends each entry's bytes two ways: to the StreamMonitor of their direction, which finds packets,
 * and to one print buffer shared by both directions. Where a printed line breaks therefore has no
 * effect on which packets are recognised. beginHandshake and beginStreaming must come before the
 * first bytes of their phase, because they set the rules later bytes are judged by.
 */
#include "output/output.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <nlohmann/json.hpp>

namespace elo::tool {
namespace {

constexpr std::size_t kTraceLineBytes = 10;  // one controller packet

std::string hexBytes(const std::vector<uint8_t> &bytes) {
    std::string text;
    char cell[4];
    for (const uint8_t byte : bytes) {
        std::snprintf(cell, sizeof cell, "%02X", byte);
        text += text.empty() ? "" : " ";
        text += cell;
    }
    return text;
}

}  // namespace

namespace {

std::string formatLine(unsigned x, unsigned y, bool touching, uint64_t micros, bool json) {
    if (json) {
        nlohmann::ordered_json line;
        // Microseconds become fractional milliseconds, so 12480 gives 12.48; ordered_json keeps
        // the keys in the order they are assigned here.
        line["t_ms"] = static_cast<double>(micros) / 1000.0;
        line["x"] = x;
        line["y"] = y;
        line["touching"] = touching;
        return line.dump();
    }
    // Even with the largest 64-bit time and 32-bit coordinates the line needs 64 characters, so it
    // is not cut short.
    char text[96];
    std::snprintf(text, sizeof text, "t=%9" PRIu64 ".%03" PRIu64 " ms  x=%5u  y=%5u  %s", micros / 1000,
                  micros % 1000, x, y, touching ? "touching" : "released");
    return text;
}

}  // namespace

std::string formatEvent(const TouchEvent &event, uint64_t micros, bool json) {
    return formatLine(event.x, event.y, event.touching != 0, micros, json);
}

void EventPrinter::take(const touch::TouchSample &sample) {
    // A point is shown as the controller's 16-bit fields would carry it.
    const std::string text =
        (shows_ == LineShows::Point
             ? formatLine(static_cast<uint16_t>(sample.point.x), static_cast<uint16_t>(sample.point.y),
                          sample.point.touching, sample.micros, json_)
             : formatEvent(sample.controller, sample.micros, json_)) +
        "\n";
    // Cleared first so that a stale errno is not reported as the cause; a failure that sets none
    // becomes EIO. The flush is checked too, because a buffered fwrite can succeed before the
    // write to a closed pipe fails.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), out_) != text.size() || std::fflush(out_) != 0) {
        const int error = errno != 0 ? errno : EIO;
        throw OutputError(std::string("standard output: ") + std::strerror(error), error);
    }
}

void TracePrinter::add(const runtime::TraceEntry &entry) {
    using runtime::TraceKind;
    // Set before the switch because the flush in the cases below stamps its marks with this time.
    lastMicros_ = entry.micros;
    switch (entry.kind) {
        case TraceKind::Opened:
            flush();
            line(entry.micros, "= open");
            return;
        case TraceKind::Closed:
            flush();
            line(entry.micros, "= close");
            return;
        case TraceKind::Control:
            flush();
            line(entry.micros, "= control " + std::to_string(entry.controlCode) +
                                   (entry.detail.empty() ? "" : " \"" + std::string(entry.detail) + "\""));
            return;
        case TraceKind::Written:
        case TraceKind::Read:
            break;
    }
    StreamMonitor &monitor = entry.kind == TraceKind::Written ? sent_ : received_;
    // The monitor sees the bytes before they are printed, so its marks are kept back until the
    // line holding those bytes is out.
    const std::vector<StreamMark> marks = monitor.push(entry.bytes);
    if (!pending_.empty() && pendingKind_ != entry.kind) {
        writePending();
    }
    if (entry.bytes.size() > 1) {
        // A run read at once is shown as it came, then what it held.
        writePending();
        pendingKind_ = entry.kind;
        pendingMicros_ = entry.micros;
        pending_.assign(entry.bytes.begin(), entry.bytes.end());
        writePending();
        mark(entry.micros, marks, monitor, entry.kind == TraceKind::Written);
        return;
    }
    if (pending_.empty()) {
        pendingKind_ = entry.kind;
        pendingMicros_ = entry.micros;
    }
    pending_.insert(pending_.end(), entry.bytes.begin(), entry.bytes.end());
    // Marks can end a line before or after ten bytes. During the handshake, a stray 00 followed by
    // a packet fills a line with the 00 and nine packet bytes; the checksum byte then gets its own
    // line, followed by the dropped mark and the packet mark.
    if (!marks.empty() || pending_.size() >= kTraceLineBytes) {
        // A packet just ended (with a dropped run before it, perhaps): its
        // marks follow the line that holds its last byte.
        writePending();
        mark(entry.micros, marks, monitor, entry.kind == TraceKind::Written);
    }
}

void TracePrinter::writePending() {
    if (pending_.empty()) {
        return;
    }
    line(pendingMicros_,
         std::string(pendingKind_ == runtime::TraceKind::Written ? "> " : "< ") + hexBytes(pending_));
    pending_.clear();
}

void TracePrinter::mark(uint64_t micros, const std::vector<StreamMark> &marks, const StreamMonitor &monitor,
                        bool sent) {
    for (const StreamMark &each : marks) {
        // A good packet going out gets the short wording; a bad one, or dropped bytes, gets the
        // full description prefixed with "sent: ".
        if (sent && each.kind == StreamMark::Kind::Packet && each.checksumOk) {
            line(micros, "# sent packet " + std::string(1, static_cast<char>(each.letter)));
            continue;
        }
        line(micros, std::string("# ") + (sent ? "sent: " : "") + describeMark(each, monitor.view()));
    }
}

// Bytes go out before the marks that speak of them. finish() leaves a half-received packet in its
// monitor, so a control entry in the middle of a packet splits the printed line but not the
// packet.
void TracePrinter::flush() {
    writePending();
    mark(lastMicros_, received_.finish(), received_, false);
    mark(lastMicros_, sent_.finish(), sent_, true);
}

void TracePrinter::beginHandshake() {
    // Must precede the restarts, which forget an open run of dropped bytes without marking it.
    flush();
    received_.restart(StreamView::Replies);
    sent_.restart(StreamView::Replies);
}

void TracePrinter::beginStreaming() {
    flush();
    // The sent side keeps its Replies rules and any partial packet, as touch reports arrive in the
    // read direction.
    received_.restart(StreamView::Reports);
}

void TracePrinter::line(uint64_t micros, const std::string &text) {
    std::fprintf(out_, "[%9" PRIu64 ".%03" PRIu64 " ms] %s\n", micros / 1000, micros % 1000, text.c_str());
    std::fflush(out_);
}

}  // namespace elo::tool
