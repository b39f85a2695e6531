// A simulated EloTouch controller on the far end of a pseudo-terminal.
//
// It plays the other side of the cable: it reads the command packets that the
// host writes to the terminal's device path, answers them as a controller
// would ('a' with an acknowledge, silence for a number of acknowledge requests
// after 'R', 'M' and 'E' with an acknowledge), and once configured sends the
// touch reports of a gesture, paced like a 9600-baud line unless flat out.
// It knows the wire format on its own and shares no code with the driver.
#ifndef ELO_SIM_SIMULATOR_H
#define ELO_SIM_SIMULATOR_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace elo::sim {

enum class Gesture {
    Tap,
    Stroke,
    Circle,
    Calibration,          // one touch on each mark of the calibration prompt, as a skewed screen reports it
    CalibrationVerify,    // the calibration, then one more touch on each mark to check the fit
    CalibrationMisclick,  // the calibration, with the bottom-left mark first touched far from it
    CalibrationMoving,    // the calibration, with the top-left mark first touched by a sliding finger
};

enum class Fault {
    None,
    NoReply,            // never answers anything
    BadChecksum,        // every reply carries a wrong checksum
    Nak,                // answers the command named by nakCommand with a letter other than 'A'
    Noise,              // noise bytes (never 'U' followed by 'T') between reports
    Split,              // reports written in pieces cut at random points
    Hangup,             // the line goes away after hangupAfterReports reports
    BadReportChecksum,  // every other touch report (the second, the fourth, ...) carries a wrong checksum
};

// Names as the command line spells them: "tap", "stroke", "circle",
// "calibration", "calibration-verify", "calibration-misclick", "calibration-moving"; "none", "no-reply",
// "bad-checksum", "nak", "noise", "split", "hangup", "bad-report-checksum".
std::optional<Gesture> gestureFromName(std::string_view name);
std::optional<Fault> faultFromName(std::string_view name);
std::vector<std::string> gestureNames();
std::vector<std::string> faultNames();

// The screen behind the controller. An ideal one reports the gesture's points exactly; a
// resistive one reports them as such screens do (see ResistiveScreen).
enum class Screen { Ideal, Resistive };

// Names as the command line spells them: "ideal", "resistive".
std::optional<Screen> screenFromName(std::string_view name);
std::vector<std::string> screenNames();

// A resistive screen, seeded: each report lands up to `jitter` units either way of the finger on
// each axis; a contact may bounce at its touch-down (a lift report, then a pause before the
// contact goes on, reported as going on rather than as a new touch-down); now and then the pressure dips and
// a report lands far away (a spike); the finger rests `restReports` reports at its last point before it
// lifts, and as the pressure fades the point slides away from it, `slideStep` units further each of
// `slideReports` reports, one of them thrown far away; the lift report carries the last point slid to.
// Between contacts the finger is off the screen for `contactPauseMs`. The faults below the rest
// are off unless set, and draw nothing when off: a touch-down (or the return after a bounce)
// whose first report is thrown far away, a spike followed by a second, a contact made of one
// spike alone (the pressure brushing the screen), and a jitter drawn from a normal distribution.
struct ResistiveScreen {
    int jitter = 6;
    int bouncePercent = 50;    // of contacts
    int bouncePauseMinMs = 8;  // the pause between the bounce's lift and the contact going on
    int bouncePauseMaxMs = 20;
    int spikePercent = 5;     // of reports inside a contact, an extra report thrown far away
    int spikeDistance = 600;  // a spike lands at least this far from the finger
    int restReports = 15;
    int slideReports = 3;
    int slideStep = 35;
    int contactPauseMs = 300;  // between one contact's lift and the next touch-down
    double jitterSigma = 0;    // above 0: the jitter is normal, of this standard deviation
    int downSpikePercent = 0;  // of touch-downs and returns, the first report a spike
    int spikePairPercent = 0;  // of spikes, a second spike right after the first
    int ghostPercent = 0;      // of contacts, a lone spike report and its lift just before it
};

struct Options {
    Gesture gesture = Gesture::Tap;
    Screen screen = Screen::Ideal;
    ResistiveScreen resistive{};  // with Screen::Resistive, drawn from `seed`
    Fault fault = Fault::None;
    int silentAfterReset = 1;    // acknowledge requests after 'R' that get no reply
    char nakCommand = 'E';       // with Fault::Nak: 'a', 'M' or 'E'
    bool flatOut = false;        // true: no line pacing between bytes
    int hangupAfterReports = 3;  // with Fault::Hangup
    uint32_t seed = 1;           // for noise, split points and the resistive screen
    int startDelayMs = 0;        // wait after the host reopens the configured device, before the first report
    // Each touch of the gesture (from its touch-down report) waits for the host's cue, as a user
    // waits for a mark to be shown before touching it: see Simulator::cueTouch.
    bool touchesOnCue = false;
    // At 0 or more: the gesture starts this long after the 'E' acknowledge has
    // gone out, whether or not the host is seen to open the device again. For
    // a host behind a line that stays open whatever the host's driver does,
    // such as a virtual machine's serial port. Below 0 (the default): the
    // gesture waits for that reopen.
    int startAfterAckMs = -1;
};

// One touch report as the controller sends it: raw values, before the host
// turns y over.
struct Report {
    uint8_t status;  // bit 2 set: no contact
    uint16_t x;
    uint16_t rawY;
};

// The deterministic reports of a gesture, in the order they are sent.
std::vector<Report> gestureReports(Gesture gesture);

// A report of the resistive screen, with what the finger truly did: where it was (in the host's
// frame: x from the left, y from the top, after the host turns the raw y over) and whether it was
// on the screen. Only the last lift of a contact has the finger off; a bounce's lift has it on.
enum class ReportKind {
    Touch,       // the finger's point with the jitter
    Spike,       // thrown far away by a dip of the pressure
    Slide,       // the pressure fading before the lift
    BounceLift,  // a lift report while the finger stays down
    Lift,
};
struct TrueReport {
    Report report;
    ReportKind kind;
    double trueX;
    double trueY;
    bool fingerDown;
    // Silence on the line before this report, beyond the report before it.
    std::chrono::microseconds pauseBefore{0};
};

// The gesture as the resistive screen reports it, drawn from `seed`: the same seed gives the
// same reports everywhere.
std::vector<TrueReport> resistiveReports(Gesture gesture, const ResistiveScreen &screen, uint32_t seed);

// A contact of a finger for resistiveContactReports: its true path, one point a report (in the
// host's frame), the silence before its touch-down, and whether the finger lifts while it
// moves (no rest, no slide: the lift report carries the path's last point).
struct ResistiveContact {
    std::vector<std::pair<double, double>> path;
    int pauseBeforeMs = 0;
    bool liftsMoving = false;
};

// Any contacts as the resistive screen reports them, drawn from `seed`. A ghost contact (see
// ResistiveScreen::ghostPercent) comes as a Spike report and a Lift, both with the finger off.
std::vector<TrueReport> resistiveContactReports(const std::vector<ResistiveContact> &contacts,
                                                const ResistiveScreen &screen, uint32_t seed);

// The calibration gesture. The host's calibration prompt asks for a touch on
// five marks: the corners an eighth of the way in from the edges, then the
// centre, in the host's frame (x from the left, y from the top, 0..4095, after
// the host turns the raw y over). The simulator keeps its own copy of them,
// as it keeps its own copy of the wire format; the tests hold the two alike.
// It touches each mark as a screen whose sensor sits rotated, scaled and
// offset against the picture would report it: about the screen's centre c,
//   reported = R(degrees) * diag(scaleX, scaleY) * (mark - c) + c + offset
// with a jitter of a unit or two among the reports of one touch.
struct ScreenSkew {
    double degrees;
    double scaleX;
    double scaleY;
    double offsetX;
    double offsetY;
};
inline constexpr ScreenSkew kCalibrationSkew = {1.5, 0.96, 1.03, 70.0, -45.0};

struct ScreenPoint {
    double x;
    double y;
};
std::vector<ScreenPoint> calibrationMarks();
// Where the skewed screen reports a touch on `mark`, in the host's frame.
ScreenPoint skewedPoint(const ScreenSkew &skew, ScreenPoint mark);

// How far the planted misclick lands from its mark, and how far the planted sliding finger moves
// while held, in the host's frame (controller units).
inline constexpr double kMisclickOffset = 600;
inline constexpr double kSlideDistance = 300;

// The 10 bytes of a report on the line, checksum included.
std::vector<uint8_t> encodeReport(const Report &report);

class Simulator {
public:
    // Opens a pseudo-terminal, puts it in raw mode and starts the controller
    // on a thread of its own. On failure returns nullptr and sets *error.
    static std::unique_ptr<Simulator> start(const Options &options, std::string *error);
    ~Simulator();  // stops the thread and closes the terminal
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // The device path the host opens, e.g. /dev/pts/7.
    const std::string &devicePath() const;
    // True once the controller was configured ('E' acknowledged) and every
    // report of the gesture has been written (or the line was hung up).
    bool finished() const;
    // True once the host opened the configured device to stream and has
    // closed it again, every open of it: it has gone.
    bool hostLeft() const;
    // Blocks until finished() or the timeout; returns finished().
    bool waitFinished(int timeoutMs) const;
    // Every byte the controller received from the host so far.
    std::vector<uint8_t> received() const;
    // Blocks until the controller has received at least `count` bytes, or the
    // timeout; returns whether it has.
    bool waitReceived(std::size_t count, int timeoutMs) const;
    // Blocks until the host has read every byte that the controller has put
    // on the line and nothing more is waiting to go, or the timeout; returns
    // whether that happened. A line that was hung up has nothing left; a
    // host that has left will never read it (false at once).
    bool waitDrained(int timeoutMs) const;
    // With Options::touchesOnCue: lets the next touch of the gesture begin. Cues given before the
    // touch is due are kept and used in turn.
    void cueTouch();

private:
    struct State;
    explicit Simulator(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace elo::sim

#endif  // ELO_SIM_SIMULATOR_H
