// Gesture and fault names, the deterministic reports of each gesture, and the
// touch report as it goes on the line.

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

#include "name_table.h"
#include "simulator.h"
#include "wire.h"

namespace elo::sim {
namespace {

constexpr std::array<std::pair<const char *, Gesture>, 7> kGestureNames = {{
    {"tap", Gesture::Tap},
    {"stroke", Gesture::Stroke},
    {"circle", Gesture::Circle},
    {"calibration", Gesture::Calibration},
    {"calibration-verify", Gesture::CalibrationVerify},
    {"calibration-misclick", Gesture::CalibrationMisclick},
    {"calibration-moving", Gesture::CalibrationMoving},
}};

constexpr std::array<std::pair<const char *, Fault>, 8> kFaultNames = {{
    {"none", Fault::None},
    {"no-reply", Fault::NoReply},
    {"bad-checksum", Fault::BadChecksum},
    {"nak", Fault::Nak},
    {"noise", Fault::Noise},
    {"split", Fault::Split},
    {"hangup", Fault::Hangup},
    {"bad-report-checksum", Fault::BadReportChecksum},
}};

struct Point {
    uint16_t x;
    uint16_t y;
};

// A contact through `points`, then the lift at the last of them.
std::vector<Report> contactThrough(const std::vector<Point> &points) {
    std::vector<Report> reports;
    reports.reserve(points.size() + 1);
    for (std::size_t i = 0; i < points.size(); ++i) {
        reports.push_back(Report{i == 0 ? kTouchDownBit : kStreamBit, points[i].x, points[i].y});
    }
    reports.push_back(Report{kNoContactBit, points.back().x, points.back().y});
    return reports;
}

// Touch down at one point, held there for a few reports.
constexpr Point kTapPoint = {1024, 3072};
constexpr std::size_t kTapContactReports = 4;

// A diagonal line from near one corner to near the other.
constexpr Point kStrokeFrom = {256, 512};
constexpr Point kStrokeTo = {3840, 3584};
constexpr int kStrokeContactReports = 32;

// A full turn around the middle of the screen, ending where it began.
constexpr double kCircleCentre = 2048.0;
constexpr double kCircleRadius = 1536.0;
constexpr int kCircleSteps = 48;

uint16_t along(uint16_t from, uint16_t to, int step, int steps) {
    return static_cast<uint16_t>(from + (to - from) * step / steps);
}

std::vector<Point> strokePoints() {
    std::vector<Point> points;
    for (int i = 0; i < kStrokeContactReports; ++i) {
        points.push_back(Point{along(kStrokeFrom.x, kStrokeTo.x, i, kStrokeContactReports - 1),
                               along(kStrokeFrom.y, kStrokeTo.y, i, kStrokeContactReports - 1)});
    }
    return points;
}

std::vector<Point> circlePoints() {
    std::vector<Point> points;
    for (int i = 0; i <= kCircleSteps; ++i) {
        const double angle = 2.0 * std::numbers::pi * (i % kCircleSteps) / kCircleSteps;
        points.push_back(
            Point{static_cast<uint16_t>(std::lround(kCircleCentre + kCircleRadius * std::cos(angle))),
                  static_cast<uint16_t>(std::lround(kCircleCentre + kCircleRadius * std::sin(angle)))});
    }
    return points;
}

// The calibration prompt's marks, an eighth of the axis in from the edges.
constexpr double kMarkInset = kAxisMax / 8.0;
constexpr double kScreenCentre = kAxisMax / 2.0;
// The grid's outer marks, 1/32 of the axis in from the edges (the tool's own copy says why).
constexpr double kGridInset = kAxisMax / 32.0;

double gridPlace(int index, int side) {
    return kGridInset + (kAxisMax - 2 * kGridInset) * index / (side - 1);
}

// Each touch: the press and a few reports held on the mark, a unit or two
// apart, then the lift.
constexpr std::array<std::pair<int, int>, 4> kTouchJitter = {{{0, 0}, {1, -1}, {-1, 2}, {2, 1}}};

uint16_t onAxis(double value) {
    return static_cast<uint16_t>(std::clamp<long>(std::lround(value), 0, long{kAxisMax}));
}

// One touch on the screen at `mark`, its reports a unit or two apart, the whole touch shifted by
// `shift` and each report after the first moved on by `slide` from the one before.
void touchMark(std::vector<Report> &reports, const GestureSetting &setting, ScreenPoint mark,
               ScreenPoint shift = {0, 0}, ScreenPoint slide = {0, 0}) {
    const ScreenPoint seen = screenReading(setting, mark);
    std::vector<Point> points;
    double step = 0;
    for (const auto &[dx, dy] : kTouchJitter) {
        const uint16_t x = onAxis(seen.x + shift.x + slide.x * step + dx);
        const uint16_t y = onAxis(seen.y + shift.y + slide.y * step + dy);
        points.push_back(Point{x, static_cast<uint16_t>(kYTurnOver - y)});
        step += 1;
    }
    for (const Report &report : contactThrough(points)) {
        reports.push_back(report);
    }
}

std::vector<Report> calibrationReports(Gesture gesture, const GestureSetting &setting) {
    constexpr std::size_t kMisclickMark = 3;  // bottom-left: three marks are taken before it
    constexpr std::size_t kMovingMark = 0;    // top-left
    const double slideStep = kSlideDistance / static_cast<double>(kTouchJitter.size() - 1);
    std::vector<Report> reports;
    const std::vector<ScreenPoint> marks = calibrationMarks(setting.marks);
    for (std::size_t i = 0; i < marks.size(); ++i) {
        if (gesture == Gesture::CalibrationMisclick && i == kMisclickMark) {
            touchMark(reports, setting, marks[i], {kMisclickOffset, 0});
        }
        if (gesture == Gesture::CalibrationMoving && i == kMovingMark) {
            touchMark(reports, setting, marks[i], {0, 0}, {slideStep, 0});
        }
        touchMark(reports, setting, marks[i]);
    }
    if (gesture == Gesture::CalibrationVerify) {
        for (const ScreenPoint &mark : checkPoints(setting.marks)) {
            touchMark(reports, setting, mark);
        }
    }
    return reports;
}

// The reports of a plain gesture as the panel reads them, when there is one.
std::vector<Report> throughPanel(std::vector<Report> reports, const GestureSetting &setting) {
    if (!setting.panel) {
        return reports;
    }
    for (Report &report : reports) {
        const ScreenPoint read = panelReading(
            *setting.panel, {static_cast<double>(report.x), static_cast<double>(kYTurnOver - report.rawY)});
        report.x = onAxis(read.x);
        report.rawY = static_cast<uint16_t>(kYTurnOver - onAxis(read.y));
    }
    return reports;
}

}  // namespace

std::vector<ScreenPoint> calibrationMarks(int count) {
    if (count <= 5) {
        const double near = kMarkInset;
        const double far = kAxisMax - kMarkInset;
        return {{near, near}, {far, near}, {far, far}, {near, far}, {kScreenCentre, kScreenCentre}};
    }
    const int side = static_cast<int>(std::lround(std::sqrt(count)));
    std::vector<ScreenPoint> marks;
    for (int row = 0; row < side; ++row) {
        for (int column = 0; column < side; ++column) {
            marks.push_back({gridPlace(column, side), gridPlace(row, side)});
        }
    }
    return marks;
}

std::vector<ScreenPoint> checkPoints(int count) {
    if (count <= 5) {
        return calibrationMarks(count);
    }
    const int side = static_cast<int>(std::lround(std::sqrt(count)));
    std::vector<ScreenPoint> points;
    for (int row = 0; row + 1 < side; ++row) {
        for (int column = 0; column + 1 < side; ++column) {
            points.push_back({(gridPlace(column, side) + gridPlace(column + 1, side)) / 2,
                              (gridPlace(row, side) + gridPlace(row + 1, side)) / 2});
        }
    }
    return points;
}

GestureSetting gestureSetting(const Options &options) {
    GestureSetting setting;
    setting.marks = options.calibrationMarks;
    if (options.screen == Screen::NonLinear || options.screen == Screen::NonLinearResistive) {
        setting.panel = panelDistortion(options.seed);
    }
    return setting;
}

ScreenPoint skewedPoint(const ScreenSkew &skew, ScreenPoint mark) {
    const double angle = skew.degrees * std::numbers::pi / 180.0;
    const double dx = (mark.x - kScreenCentre) * skew.scaleX;
    const double dy = (mark.y - kScreenCentre) * skew.scaleY;
    return {std::cos(angle) * dx - std::sin(angle) * dy + kScreenCentre + skew.offsetX,
            std::sin(angle) * dx + std::cos(angle) * dy + kScreenCentre + skew.offsetY};
}

std::optional<Gesture> gestureFromName(std::string_view name) {
    return valueOfName(kGestureNames, name);
}

std::optional<Fault> faultFromName(std::string_view name) {
    return valueOfName(kFaultNames, name);
}

std::vector<std::string> gestureNames() {
    return namesOf(kGestureNames);
}

std::vector<std::string> faultNames() {
    return namesOf(kFaultNames);
}

std::vector<Report> gestureReports(Gesture gesture, const GestureSetting &setting) {
    switch (gesture) {
        case Gesture::Tap:
            return throughPanel(contactThrough(std::vector<Point>(kTapContactReports, kTapPoint)), setting);
        case Gesture::Stroke:
            return throughPanel(contactThrough(strokePoints()), setting);
        case Gesture::Circle:
            return throughPanel(contactThrough(circlePoints()), setting);
        case Gesture::Calibration:
        case Gesture::CalibrationVerify:
        case Gesture::CalibrationMisclick:
        case Gesture::CalibrationMoving:
            return calibrationReports(gesture, setting);
    }
    return {};
}

// Touch report, 10 bytes:
//   0 lead 'U' | 1 'T' | 2 status (bit 2 set = no contact) | 3-4 x, low byte first
//   5-6 raw y, low byte first | 7-8 zero | 9 checksum
std::vector<uint8_t> encodeReport(const Report &report) {
    const wire::Body body = {kReportLetter,
                             report.status,
                             static_cast<uint8_t>(report.x & 0xFFu),
                             static_cast<uint8_t>(report.x >> 8),
                             static_cast<uint8_t>(report.rawY & 0xFFu),
                             static_cast<uint8_t>(report.rawY >> 8),
                             0,
                             0};
    const wire::Packet packet = wire::encodePacket(body);
    return std::vector<uint8_t>(packet.begin(), packet.end());
}

}  // namespace elo::sim
