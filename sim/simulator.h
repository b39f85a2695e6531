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

#include <array>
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
    Calibration,        // one touch on each mark of the calibration prompt, as a skewed screen reports it
    CalibrationVerify,  // the calibration, then one touch on each check point (checkPoints) to check the fit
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
// resistive one reports them as such screens do (see ResistiveScreen); a non-linear one bows
// and compresses them as an uneven panel does (see PanelDistortion), on its own or with the
// resistive noise on top.
enum class Screen { Ideal, Resistive, NonLinear, NonLinearResistive };

// Names as the command line spells them: "ideal", "resistive", "nonlinear", "nonlinear-resistive".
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
// The skew of the grid's marks (more than five), which reach 1/32 of the axis from the edges, and
// of the non-linear screen: the five marks' skew would put the picture's edges beyond the
// sensor's range, where every reading is 0 or 4095. This one keeps the whole picture on the
// sensor with the panel's error on top.
inline constexpr ScreenSkew kGridSkew = {0.5, 0.965, 0.965, 10.0, 0.0};

// The linearity error of the simulator's non-linear screen, in percent of the axis: what panels
// are sold with at the poor end.
inline constexpr double kPanelLinearityPercent = 1.5;

// A 4-wire panel's non-linearity, drawn from a seed: on each axis an edge compression (the reading
// moves slower than the finger near the edges), a bow (lines of one reading bend in the middle of
// the other axis) and a twist (an uneven coating), none of them a polynomial. The amplitudes, in
// shares of the half axis, are scaled so that the largest error of each axis over the screen is
// `linearityPercent` of the axis. Monotonic: a finger moving right always reads further right.
struct PanelDistortion {
    double linearityPercent = kPanelLinearityPercent;
    std::array<double, 3> x{};  // compression, bow, twist of the x reading
    std::array<double, 3> y{};
};
PanelDistortion panelDistortion(uint32_t seed, double linearityPercent = kPanelLinearityPercent);
// A point in the host's frame (x from the left, y from the top, 0..4095).
struct ScreenPoint {
    double x;
    double y;
};
// What the panel reads for a finger at `point` (the host's frame, 0..4095): the truth at every
// point, for the tests and the benchmark.
ScreenPoint panelReading(const PanelDistortion &panel, ScreenPoint point);

// How a gesture's touches are placed: how many calibration marks it touches (5, 9, 16 or 25),
// and the panel's distortion, none on a linear screen.
struct GestureSetting {
    int marks = 5;
    std::optional<PanelDistortion> panel;
    // The skew of the sensor against the picture: kGridSkew where the marks or the screen reach the
    // edges (more than five marks, or a panel), else kCalibrationSkew. The benchmark sets it.
    std::optional<ScreenSkew> skew;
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
    uint32_t seed = 1;           // for noise, split points, the resistive and the non-linear screen
    int calibrationMarks = 5;    // the marks the calibration gestures touch: 5, 9, 16 or 25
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
std::vector<Report> gestureReports(Gesture gesture, const GestureSetting &setting = {});
// The setting the options ask for: their mark count, and the panel drawn from their seed on a
// non-linear screen.
GestureSetting gestureSetting(const Options &options);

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
// The truth of each report is the point the gesture's finger is read at without the noise (on a
// non-linear screen, the panel's reading of it).
std::vector<TrueReport> resistiveReports(Gesture gesture, const ResistiveScreen &screen, uint32_t seed,
                                         const GestureSetting &setting = {});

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

// With more than five marks, a square grid of them (3x3, 4x4, 5x5), row by row from the top-left,
// the outer ones 1/32 of the axis in from the edges.
std::vector<ScreenPoint> calibrationMarks(int count = 5);
// The points the verify gesture touches after the marks: the marks again with five, else the
// centres of the grid's cells, points that no mark of the fit stands on.
std::vector<ScreenPoint> checkPoints(int count = 5);
// Where the skewed screen reports a touch on `mark`, in the host's frame.
ScreenPoint skewedPoint(const ScreenSkew &skew, ScreenPoint mark);
// Where the screen of `setting` reports a calibration touch on `mark`: skewed (kGridSkew with
// more than five marks or a panel, else kCalibrationSkew), then through the
// panel's distortion when it has one.
ScreenPoint screenReading(const GestureSetting &setting, ScreenPoint mark);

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
