/*
 * Runs calibration as a text dialogue: marks are named one by one, each accepted raw touch is
 * paired with its mark's place on the axis, and the pairs are fitted to a matrix and judged.
 * Touches come from the caller's TouchSource, and TouchAverager reduces a contact's reports to one
 * point. The session keeps its initial outcome when the user quits or the wait is interrupted; the
 * other endings set it. An over-long answer leaves as an InputError instead.
 */
#include "calibrate_prompt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <istream>
#include <ostream>

#include "calibration_output.h"
#include "desktop_error.h"

namespace elo::desktop {

namespace {

constexpr double kInset = kAxisMax / 8.0;

// Taken by value because nth_element reorders it. The list must not be empty: addHeld checks that
// before calling.
double median(std::vector<int32_t> values) {
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    const double upper = values[middle];
    if (values.size() % 2 != 0) {
        return upper;
    }
    // nth_element leaves the smaller half in front, so its largest value is the other middle one:
    // 10, 40, 20, 30 gives upper 30, lower 20 and a median of 25.
    const double lower =
        *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle));
    return (lower + upper) / 2;
}

// "12.5%": a mark's place as a share of the axis, to a tenth of a percent.
std::string percentOfAxis(double value) {
    char text[16];
    // Rounding is done in tenths of a percent, and %g then drops a trailing zero: half the axis
    // gives 500, then 50, shown as "50%".
    std::snprintf(text, sizeof text, "%g%%", std::round(value * 1000 / kAxisMax) / 10);
    return text;
}

enum class Answer { Next, Again, Quit };

// One line of `in` without its newline, at most kLongestAnswer characters; false at the end.
bool readLine(std::istream &in, std::string &line) {
    line.clear();
    for (;;) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof()) {
            // A last line without a newline still counts as an answer; only an end with nothing
            // before it returns false.
            return !line.empty();
        }
        if (c == '\n') {
            return true;
        }
        // Tested before the character is added, so exactly kLongestAnswer characters pass, and
        // input without newlines cannot grow the string without bound.
        if (line.size() == kLongestAnswer) {
            throw InputError("standard input: an answer longer than " + std::to_string(kLongestAnswer) +
                             " characters, no line of text; calibration stopped");
        }
        line.push_back(static_cast<char>(c));
    }
}

// Reads answers until one is understood; the end of the input is a quit.
Answer readAnswer(std::istream &in, std::ostream &out) {
    std::string line;
    while (readLine(in, line)) {
        // On a blank line the first erase removes everything; the second then finds npos, and npos
        // + 1 wraps to 0, which is a valid position in the empty string.
        line.erase(0, line.find_first_not_of(" \t\r"));
        line.erase(line.find_last_not_of(" \t\r") + 1);
        if (line.empty()) {
            return Answer::Next;
        }
        if (line == "r" || line == "R") {
            return Answer::Again;
        }
        if (line == "q" || line == "Q") {
            return Answer::Quit;
        }
        out << "Answer with Enter, r or q.\n" << std::flush;
    }
    return Answer::Quit;
}

}  // namespace

std::vector<CalibrationTarget> defaultCalibrationTargets() {
    const double near = kInset;
    const double far = kAxisMax - kInset;
    const double middle = kAxisMax / 2.0;
    return {
        {"top-left", {near, near}},   {"top-right", {far, near}},   {"bottom-right", {far, far}},
        {"bottom-left", {near, far}}, {"centre", {middle, middle}},
    };
}

std::optional<Point> TouchAverager::add(const TouchPoint &point) {
    const std::optional<HeldTouch> touch = addHeld(point);
    if (!touch) {
        return std::nullopt;
    }
    return touch->point;
}

// Gathers points while the finger is down and gives a result only at the lift, whose own
// coordinates are not used. A lift with nothing gathered gives nothing.
std::optional<HeldTouch> TouchAverager::addHeld(const TouchPoint &point) {
    if (point.touching) {
        xs_.push_back(point.x);
        ys_.push_back(point.y);
        return std::nullopt;
    }
    if (xs_.empty()) {
        return std::nullopt;
    }
    // Each axis has its own median, so one stray report hardly moves the point, though travel
    // still shows it: x values 100, 102, 400 at one height give x 102 and travel 298.
    HeldTouch result{{median(xs_), median(ys_)}, 0};
    for (std::size_t i = 0; i < xs_.size(); ++i) {
        result.travel = std::max(result.travel, std::hypot(xs_[i] - result.point.x, ys_[i] - result.point.y));
    }
    reset();
    return result;
}

void TouchAverager::reset() {
    xs_.clear();
    ys_.clear();
}

CalibrationSession runCalibrationPrompt(std::istream &in, std::ostream &out, const TouchSource &touches,
                                        std::span<const CalibrationTarget> targets,
                                        const MisclickLimits &limits) {
    CalibrationSession session;
    out << "Calibration: touch each of the " << targets.size()
        << " marks named below with one finger, hold still a moment, then lift.\n"
        << "Press Enter to begin, or q and Enter to stop.\n"
        << std::flush;
    if (readAnswer(in, out) == Answer::Quit) {
        out << "Calibration stopped.\n";
        return session;
    }

    for (std::size_t i = 0; i < targets.size();) {
        const CalibrationTarget &target = targets[i];
        // Whatever was touched before this line is written is not a touch on this mark; a touch
        // begun as soon as the line is there is.
        if (touches.markShown) {
            touches.markShown();
        }
        out << "Point " << i + 1 << " of " << targets.size() << ": touch the " << target.label << " mark ("
            << percentOfAxis(target.position.x) << " from the left, " << percentOfAxis(target.position.y)
            << " from the top), then lift.\n"
            << std::flush;
        const std::optional<HeldTouch> held = touches.next();
        // Asked before the missing touch is reported, so an interruption does not end as NoTouch.
        if (!held && touches.interrupted && touches.interrupted()) {
            return session;
        }
        if (!held) {
            out << "No touch arrived for the " << target.label
                << " mark: check that the controller is connected and reports touches.\n";
            session.outcome = CalibrationOutcome::NoTouch;
            return session;
        }
        const Point *touch = &held->point;
        // The touch is judged against the pairs kept so far. A refusal leaves i alone, so the same
        // mark is named again.
        if (const std::optional<std::string> reason =
                misclickReason(session.pairs, target.position, *held, limits)) {
            out << "  refused: " << *reason << ".\n" << std::flush;
            continue;
        }
        out << "  raw " << formatOneDecimal(touch->x) << ", " << formatOneDecimal(touch->y)
            << ". Enter keeps it, r touches again, q stops.\n"
            << std::flush;
        // Only Next adds a pair and moves i, always together, so pair k belongs to target k. The
        // lookup of the worst point's label below relies on that.
        switch (readAnswer(in, out)) {
            case Answer::Next:
                session.pairs.push_back({*touch, target.position});
                ++i;
                break;
            case Answer::Again:
                break;
            case Answer::Quit:
                out << "Calibration stopped.\n";
                return session;
        }
    }

    try {
        session.fit = fitCalibration(session.pairs);
    } catch (const CalibrationError &error) {
        out << error.what() << "\n";
        session.outcome = CalibrationOutcome::FitFailed;
        return session;
    }
    const CalibrationFit &fit = *session.fit;
    out << "Fitted from " << fit.pointCount << " points: residual RMS " << formatOneDecimal(fit.rmsResidual)
        << ", max " << formatOneDecimal(fit.maxResidual) << " controller units (at the "
        << targets[fit.worstPoint].label << " mark).\n";
    const FitVerdict verdict = judgeFit(fit, targets[fit.worstPoint].label);
    // session.fit stays filled after a refusal, so a caller must go by the outcome and not by
    // whether a fit is there.
    if (verdict.refusal) {
        out << capitalised(*verdict.refusal) << ". Calibrate again, touching each mark as it is named.\n"
            << std::flush;
        session.outcome = CalibrationOutcome::FitFailed;
        return session;
    }
    if (verdict.warning) {
        out << capitalised(*verdict.warning) << ": calibrate again if the pointer misses.\n";
    }
    out << std::flush;
    session.outcome = CalibrationOutcome::Fitted;
    return session;
}

}  // namespace elo::desktop
