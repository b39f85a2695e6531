#include "calibration/terminal_prompt.h"

#include <cmath>
#include <cstdio>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "errors.h"

namespace elo::calibration {

namespace {

// "12.5%": a mark's place as a share of the axis, to a tenth of a percent.
std::string percentOfAxis(double value) {
    char text[16];
    std::snprintf(text, sizeof text, "%g%%", std::round(value * 1000 / touch::kAxisMax) / 10);
    return text;
}

// One line of `in` without its newline, at most kLongestAnswer characters; false at the end.
bool readLine(std::istream &in, std::string &line) {
    line.clear();
    for (;;) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof()) {
            return !line.empty();
        }
        if (c == '\n') {
            return true;
        }
        if (line.size() == kLongestAnswer) {
            throw tool::InputError("standard input: an answer longer than " + std::to_string(kLongestAnswer) +
                                   " characters, no line of text; calibration stopped");
        }
        line.push_back(static_cast<char>(c));
    }
}

// Reads answers until one is understood; the end of the input is a quit.
MarkAnswer readAnswer(std::istream &in, std::ostream &out) {
    std::string line;
    while (readLine(in, line)) {
        line.erase(0, line.find_first_not_of(" \t\r"));
        line.erase(line.find_last_not_of(" \t\r") + 1);
        if (line.empty()) {
            return MarkAnswer::Keep;
        }
        if (line == "r" || line == "R") {
            return MarkAnswer::Again;
        }
        if (line == "q" || line == "Q") {
            return MarkAnswer::Quit;
        }
        out << "Answer with Enter, r or q.\n" << std::flush;
    }
    return MarkAnswer::Quit;
}

// Where the fit puts a touch, against its point, in percent of the axis.
double percentOff(const CalibrationFit &fit, const HeldTouch &touch, const touch::Point &point) {
    const touch::Point p = calibratedPoint(fit, touch.point);
    return std::hypot(p.x - point.x, p.y - point.y) / touch::kAxisMax * 100;
}

std::string percentText(double percent) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%%", percent);
    return text;
}

// The terminal: the marks are named by their place on the axes, each touch is offered to be kept,
// and a refused fit ends the calibration (it is run again from the start). With five marks there is
// no check: a fit judged good enough is kept. With a grid, the check names the points between the
// marks (checkTargets), where no mark of the fit stands, says how far from each the calibration
// puts its touch, and asks whether to keep the calibration.
class TerminalPresenter final : public MarkPresenter {
public:
    TerminalPresenter(std::istream &in, std::ostream &out, std::span<const CalibrationTarget> targets,
                      const TouchSource &touches)
        : in_(in), out_(out), targets_(targets), touches_(touches) {}

    bool begin(std::size_t markCount) override {
        out_ << "Calibration: touch each of the " << markCount
             << " marks named below with one finger, hold still a moment, then lift.\n"
             << "Press Enter to begin, or q and Enter to stop.\n"
             << std::flush;
        return readAnswer(in_, out_) != MarkAnswer::Quit;
    }
    void showMark(std::size_t, const std::string &) override {}
    std::string markPlace(std::size_t index) const override {
        const touch::Point &position = targets_[index].position;
        return " (" + percentOfAxis(position.x) + " from the left, " + percentOfAxis(position.y) +
               " from the top), then lift";
    }
    std::string touchRefusal(const std::string &reason) const override { return reason; }
    MarkAnswer offer(const HeldTouch &) override {
        out_ << ". Enter keeps it, r touches again, q stops.\n" << std::flush;
        return readAnswer(in_, out_);
    }
    std::string residualNote(const CalibrationFit &) const override { return ""; }
    std::string refusedFitAdvice() const override {
        return "Calibrate again, touching each mark as it is named.";
    }
    std::string fitRefusal(const std::string &reason) const override { return reason; }
    RefusedFit refusedFit() const override { return RefusedFit::End; }
    std::string warnedFitAdvice() const override { return "calibrate again if the pointer misses"; }
    MarkAnswer check(const CalibrationFit &fit) override {
        const int count = static_cast<int>(targets_.size());
        const std::vector<CalibrationTarget> points =
            isMarkCount(count) ? checkTargets(count) : std::vector<CalibrationTarget>{};
        if (points.empty()) {
            out_ << std::flush;
            return MarkAnswer::Keep;
        }
        out_ << "Check: touch each of the " << points.size()
             << " points named below, between the marks, where no mark of the fit stands.\n"
             << "Press Enter to begin, r to calibrate again, or q and Enter to stop.\n"
             << std::flush;
        if (const MarkAnswer answer = readAnswer(in_, out_); answer != MarkAnswer::Keep) {
            return answer;
        }
        double worst = 0, sumSquares = 0;
        std::size_t worstPoint = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (touches_.markShown) {
                touches_.markShown();
            }
            out_ << "Check " << (i + 1) << " of " << points.size() << ": touch the point (";
            out_ << percentOfAxis(points[i].position.x) << " from the left, "
                 << percentOfAxis(points[i].position.y) << " from the top), then lift.\n"
                 << std::flush;
            const std::optional<HeldTouch> touch = touches_.next();
            if (!touch) {
                if (touches_.interrupted && touches_.interrupted()) {
                    return MarkAnswer::Quit;
                }
                out_ << "No touch came for the check; the calibration is kept unchecked.\n" << std::flush;
                return MarkAnswer::Keep;
            }
            const double off = percentOff(fit, *touch, points[i].position);
            out_ << "  lands " << percentText(off) << " of the axis from it.\n";
            sumSquares += off * off;
            if (off > worst) {
                worst = off;
                worstPoint = i;
            }
        }
        out_ << "Checked at " << points.size() << " points: the worst " << percentText(worst)
             << " of the axis (check " << (worstPoint + 1) << "), RMS "
             << percentText(std::sqrt(sumSquares / static_cast<double>(points.size())))
             << ". Enter keeps the calibration, r calibrates again, q stops.\n"
             << std::flush;
        return readAnswer(in_, out_);
    }

private:
    std::istream &in_;
    std::ostream &out_;
    std::span<const CalibrationTarget> targets_;
    const TouchSource &touches_;
};

}  // namespace

CalibrationSession runCalibrationPrompt(std::istream &in, std::ostream &out, const TouchSource &touches,
                                        std::span<const CalibrationTarget> targets,
                                        const MisclickLimits &limits) {
    TerminalPresenter presenter(in, out, targets, touches);
    const MarkTouchSource source{
        [&touches] {
            if (touches.markShown) {
                touches.markShown();
            }
        },
        [&touches]() -> MarkTouch {
            if (const std::optional<HeldTouch> held = touches.next()) {
                return {MarkWait::Touch, *held};
            }
            if (touches.interrupted && touches.interrupted()) {
                return {MarkWait::Ended, {}};
            }
            return {MarkWait::NoTouch, {}};
        },
    };
    return runMarkLoop(presenter, source, targets, limits, out);
}

}  // namespace elo::calibration
