/*
 * Turns the options into the ordered list of writes for one gesture. Reports come either from the
 * resistive model, which brings its own pauses, or from the plain gesture generator; they are cut
 * short for a hang-up, encoded one by one, then damaged, preceded by noise or split as the fault
 * asks. A single seeded generator feeds both noise and splitting, so the order of draws decides
 * what a given seed produces.
 */
#include "line_plan.h"

#include <algorithm>

#include "draw.h"
#include "wire.h"

namespace elo::sim {
namespace {

// Noise that leans on the bytes the host looks for, 'U' and 'T', but never
// puts a 'T' straight after a 'U' -- counting the byte on the line before it.
std::vector<uint8_t> noiseRun(Draw &draw, uint8_t previous) {
    std::vector<uint8_t> run(draw.between(1, kMaxNoiseRun));
    for (uint8_t &byte : run) {
        switch (draw.below(4)) {
            case 0:
                byte = wire::kLeadByte;
                break;
            case 1:
                byte = wire::kReportLetter;
                break;
            default:
                byte = static_cast<uint8_t>(draw.below(256));
                break;
        }
        // Checked after the switch because the default case can also draw a 'T'. Drawn 'U', 'T',
        // 'T' comes out as 'U', 'U', 'U', since the replacement becomes the next `previous`.
        if (previous == wire::kLeadByte && byte == wire::kReportLetter) {
            byte = wire::kLeadByte;
        }
        previous = byte;
    }
    return run;
}

// The report cut at 1 to kMaxSplitPieces - 1 distinct points.
std::vector<LineChunk> splitReport(Draw &draw, const std::vector<uint8_t> &report) {
    const uint32_t cuts = draw.between(1, kMaxSplitPieces - 1);
    std::vector<std::size_t> points;
    // Repeated points are drawn again, so no piece is empty. This ends only if the report has more
    // inner positions than cuts: a 10-byte report has 9, against at most 3 cuts.
    while (points.size() < cuts) {
        const std::size_t point = draw.between(1, static_cast<uint32_t>(report.size() - 1));
        if (std::find(points.begin(), points.end(), point) == points.end()) {
            points.push_back(point);
        }
    }
    std::sort(points.begin(), points.end());
    // The end of the report closes the last piece: cuts at 3 and 7 of 10 bytes give pieces of 3, 4
    // and 3.
    points.push_back(report.size());

    std::vector<LineChunk> pieces;
    std::size_t from = 0;
    for (const std::size_t to : points) {
        LineChunk piece;
        piece.bytes.assign(report.begin() + static_cast<std::ptrdiff_t>(from),
                           report.begin() + static_cast<std::ptrdiff_t>(to));
        if (from != 0) {
            piece.pauseBefore =
                std::chrono::microseconds(draw.between(static_cast<uint32_t>(kMinSplitPause.count()),
                                                       static_cast<uint32_t>(kMaxSplitPause.count())));
        }
        pieces.push_back(std::move(piece));
        from = to;
    }
    return pieces;
}

}  // namespace

std::vector<LineChunk> planGesture(const Options &options) {
    std::vector<Report> reports;
    std::vector<std::chrono::microseconds> pauses;
    const GestureSetting setting = gestureSetting(options);
    if (options.screen == Screen::Resistive || options.screen == Screen::NonLinearResistive) {
        for (const TrueReport &each :
             resistiveReports(options.gesture, options.resistive, options.seed, setting)) {
            reports.push_back(each.report);
            pauses.push_back(each.pauseBefore);
        }
    } else {
        reports = gestureReports(options.gesture, setting);
    }
    // Plain gestures filled in no pauses; this gives each report a zero one, so that indexing
    // below stays in range.
    pauses.resize(reports.size());
    if (options.fault == Fault::Hangup) {
        // A negative count becomes zero, and a count beyond the gesture keeps every report.
        reports.resize(
            std::min(reports.size(), static_cast<std::size_t>(std::max(options.hangupAfterReports, 0))));
    }
    Draw draw(options.seed);
    std::vector<LineChunk> plan;
    uint8_t lastOnLine = 0;
    for (std::size_t index = 0; index < reports.size(); ++index) {
        std::vector<uint8_t> bytes = encodeReport(reports[index]);
        if (options.fault == Fault::BadReportChecksum && index % 2 == 1) {
            // Inverting all the bits guarantees a checksum different from the right one. Every
            // second report is hit, starting with the second.
            bytes.back() = static_cast<uint8_t>(~bytes.back());
        }
        if (options.fault == Fault::Noise) {
            LineChunk noise{noiseRun(draw, lastOnLine)};
            plan.push_back(std::move(noise));
        }
        const std::size_t first = plan.size();
        if (options.fault == Fault::Split) {
            for (LineChunk &piece : splitReport(draw, bytes)) {
                plan.push_back(std::move(piece));
            }
        } else {
            plan.push_back(LineChunk{bytes});
        }
        // The report's own pause goes on its first piece, after any noise chunk, so noise does not
        // wait for it.
        plan[first].pauseBefore += pauses[index];
        // Taken after the checksum may have been inverted, because the next noise run must follow
        // the byte really sent.
        lastOnLine = bytes.back();
    }
    if (options.fault == Fault::Hangup) {
        LineChunk hangup;
        hangup.hangup = true;
        plan.push_back(std::move(hangup));
    }
    return plan;
}

}  // namespace elo::sim
