/*
 * Gives every help page its closing text. The footers are fixed strings, but for calibrate, view
 * and doctor a list of the tool's own options is built and put in front, taken from the
 * definitions registered on the tool's App, so that names and descriptions there match the main
 * help. That makes order matter: the options and subcommands have to exist before addHelpTexts
 * runs, and the help is printed from what was stored then. Nothing here takes part in parsing or
 * refusing options; the prose and the lists of names are kept in step with the conflict table and
 * the parser by hand.
 */
#include "options/help_text.h"

#include <initializer_list>

namespace elo::tool::cli {
namespace {

// A raw literal: line breaks, quotes and indentation reach the terminal as they stand here, and a
// closing parenthesis directly followed by a double quote would end the text early. The rule on
// sources in its first line is the one chooseSource counts out: --device with --replay makes two,
// which yields no source and the "choose exactly one of" refusal, while none at all falls back to
// the config file's device. That the command line wins over the file is mergeConfig's doing.
constexpr const char *kFooter = R"(
Exactly one of --simulate, --device, --replay and --feed chooses where the bytes come from.
With --simulate the tool runs a simulated controller on a pseudo-terminal in its own
process, configures it through the driver module and prints the gesture's touches; it
stops by itself once the gesture has been sent and read.

Output: one line per touch, written and flushed as it arrives, on standard output:
  t=       12.480 ms  x= 2048  y= 1024  touching
where t is the time since streaming began (after configuration), and the last word is
"touching" or "released". With --json each line is an object instead:
  {"t_ms":12.48,"x":2048,"y":1024,"touching":true}
--trace writes every port call on standard error: '>' bytes written to the controller,
'<' bytes read from it, in hex, with the time since the device was set up; after the
bytes, a '#' line marks each packet recognised ("packet A ok", "report ok", "report bad
checksum") and each run of bytes dropped while resynchronising, as the driver reads them.
--record FILE keeps the bytes received after configuration, with their times;
--replay FILE decodes such a file offline through the same module and prints the same
lines as the live run did.

Alongside a running elo-touch: --publish SOCKET (with --device or --simulate) publishes
the controller's bytes on a local socket (mode 0600) as they come off the line, for
calibrate and view to read while this run holds the line; a reader's request there has
the config's orientation and calibration read again, as SIGHUP does with
--reload-on-hup; a feed that cannot be made is one line, and the run goes on without it.
--feed SOCKET reads such a feed instead of a line, through a driver of its own, for the
touch lines, calibrate and view, only from the program that holds the line its header
names. When --device names a line another program holds and the default feed of that
device exists ($ELO_TOUCH_RUNTIME_DIR, default /run/elo-touch, then the device's instance
name, then feed: where the service publishes), the tool says so in one line and reads
the feed instead.

Stop: after --count events, after --duration seconds, at the end of a simulated gesture
or a recording, or at SIGINT/SIGTERM (the port is released cleanly and the exit code
is 0). A signal during the configuration handshake abandons it: exit code 1.

Desktop: --uinput publishes the touches as a virtual touchscreen through the kernel's
uinput (/dev/uinput, or --uinput-device PATH) instead of printing them. --swap-xy,
--invert-x and --invert-y turn the axes (swap first, then the inversions of the axes as
they stand after it), and the [calibration] matrix of the config file is applied after
them: the text lines, the JSON lines and the evdev events all show the transformed
point, within 0..4095 (with neither, the lines show the driver's event as it stands).
--no-calibration ignores the file's matrix.

Config: --config FILE, else /etc/elo-touch/elo-touch.conf when it exists ($ELO_TOUCH_CONFIG
names another place for it; TOML; keys device, module, read-timeout-ms, json, uinput,
swap-xy, invert-x, invert-y, raw, [calibration] matrix, and the touch filters' settings
under [filters], by their options' names). The command line wins over the file;
--no-json, --no-uinput, --no-swap-xy, --no-invert-x, --no-invert-y, --no-raw and
--no-calibration turn a setting of the file off. A bad file gives exit 2 and one line naming the file,
the line and the key.

--reconnect (with a device): after a hang-up or a vanished device the tool opens the
device again, backing off from 0.1 s doubling to 5 s, runs the handshake again and goes
on; only SIGINT/SIGTERM end it (exit 0, at any point). The times run on over every
connection, and --record keeps one recording of them all. For a service, see
elo-touch@.service.

Subcommands:
  elo-touch calibrate --device PATH   asks for touches on five marks, fits the matrix
      (least squares), prints the residual and writes the matrix as a udev rule, an X
      config snippet and the tool's config, to standard output or to the files of
      --udev-rule, --xorg-snippet and --write-config. The prompts are on standard
      error; answers come from standard input (Enter keeps a touch, r again, q stops).
  elo-touch view --device PATH        draws the touches in a window over the
      touchscreen's monitor, after the orientation and the calibration: each contact's
      trail, its raw and its shown point. Also from --replay FILE or --feed SOCKET.
  elo-touch doctor --device PATH      checks in order: the path is a tty; it may be
      opened (and which group grants it); no other process holds it; the line takes
      9600 8N1; the controller answers the handshake; touch reports arrive (for
      --listen S seconds: good reports, bytes dropped, bad checksums). Each check says
      PASS, FAIL or SKIP and how to fix a failure; exit 0 only when all pass, else 1.
  Each takes --simulate instead of --device; "elo-touch calibrate --help", "elo-touch
  view --help" and "elo-touch doctor --help" list what else goes with them.
  elo-touch scan --json               lists every serial port, who holds it, and whether
      a controller answers on it (the probe sends the acknowledge request only), as
      one JSON object (as text without --json).
  elo-touch setup --dry-run [PORT]    prints the udev rule that starts the service for
      the controller's port, and the commands; without --dry-run it writes the rule,
      starts the service and checks it; --remove PORT takes it away again.

Exit codes: 0 success; 1 the controller could not be configured (the driver's lines
are shown), a calibration ended without a fit, or a doctor check failed; 2 usage error
or bad config file; 3 device, module, simulator, uinput or file error, or a display lost
under a window.)";

// Three sources are named here against the main footer's four, because the conflict table refuses
// calibrate with --replay. The gesture in parentheses is the one settle picks for the default
// number of marks when --gesture is not given; a --gesture on the command line replaces it.
constexpr const char *kCalibrateFooter = R"(
Exactly one of --device PATH, --simulate and --feed SOCKET (or the config file's device)
names the controller; with --simulate the simulated controller touches the five marks
itself (--gesture calibration). The orientation flags apply before the fit.

Alongside the service: when the device is held by a running elo-touch that publishes its
touches (the unit's --publish), calibrate says so and reads them from its feed; --feed
SOCKET names a feed. After --write-config FILE it asks the running one to read its
config's calibration again (no restart), and warns when the file it reads is not FILE.

The prompts are on standard error; answers come from standard input: Enter keeps a
touch, r takes it again, q stops. The matrix is fitted by least squares and the
residual printed. Without a file option all three forms go to standard output; use one
of them, not several. --write-config FILE writes the matrix into the file's
[calibration] and keeps its other keys (a new file gets the run's device and
orientation); every file is written whole, through a temporary file beside it, so a
failed write leaves the old one as it was. A link there is followed only when root or
you own it, and stays a link.

Exit codes: 0 written; 1 the controller could not be configured, or the calibration
ended without a fit; 2 usage error or bad config file; 3 device, module, simulator or
file error, or a display lost under the window.
)";

// The raw literal matters here: \xNN must reach the reader with its backslash, and in an ordinary
// literal it would be taken as an escape; the JSON's quotes would each need one as well. The
// --json described may stand before or after the word doctor, since settle accepts both places.
// The --listen seconds are held to 0.001 to 86400 by readValues.
constexpr const char *kDoctorFooter = R"(
Exactly one of --device PATH and --simulate (or the config file's device) names the
controller; --simulate with --fault shows what a faulty line looks like.

The checks, in order: the path exists and is a tty; it may be opened (its mode, and
which group grants it); no other process holds it; the line takes raw 9600 8N1; the
controller answers the handshake; touch reports arrive within --listen seconds (good
reports, bytes dropped, bad checksums). Each says PASS, FAIL or SKIP, and how to fix a
failure. With --json the report is one JSON object on standard output instead:
{"device", "device_utf8", "checks": [{"name", "title", "verdict", "detail", "fix" (null
if none)}], "failed", "result": "PASS" or "FAIL"}, and the prompt goes to standard error.
Bytes of a name that are not UTF-8 are U+FFFD there, and said to be; the lines show
control bytes as \xNN.

Exit codes: 0 every check passed; 1 a check failed; 2 usage error or bad config file;
3 module or simulator error.
)";

// The JSON keys and states are written out by hand, so a change to the report's shape needs the
// same change here. The time given follows from probing all free ports at once with a wait of at
// most 1 s each: eight silent ports still take about one second, where one after another they
// would take eight.
constexpr const char *kScanFooter = R"(
Lists every serial port of the machine: the /dev/serial/by-id links, the ttyS ports that
have a UART behind them (a driver, and a UART type other than 0 in sysfs), every ttyUSB and
ttyACM; for each its driver and, on USB, its vendor and product. A port that a process has
open is held and not probed: its holder is named, elo-touch's own service as such. Every
free port is probed at the same time, on a thread of its own: the probe takes the line
(its lock, then exclusive, TIOCEXCL), sets it raw at 9600 8N1, discards its input, and
sends exactly one packet, the acknowledge request: 55 61 00 00 00 00 00 00 00 60
(hexadecimal, 10 bytes); it waits at most 1 s for a reply, then puts the line's settings
back as it found them. A good packet with 'A' back is a controller. A port that cannot be
opened is named with the reason (its mode and the group that grants it). The scan takes
about one second however many ports there are.

With --json the report is one JSON object: {"ports": [{"device", "kernel", "by_id",
"driver", "uart_type", "usb": {"vendor_id", "product_id", "manufacturer", "product"} or
null, "state": "free", "held", "console", "unopened" or "unseen" (without root: other users' programs
could not be looked into, so not probed), "holder", "our_service", "why", "answer":
"controller", "refused", "noise", "silent" or null, "bytes_back"}], "controllers": [the
ports' stable names], "seconds"}.

Exit codes: 0 a controller answered; 1 none did; 2 usage error.
)";

// Finding the port by probing, as the first paragraph tells, is for setting up: --remove without a
// PORT is refused by portCommand before anything is looked for. The commands, file names and waits
// are copies in prose, so changing one in setup means changing it here too.
constexpr const char *kSetupFooter = R"(
Without PORT, the port is the one on which a controller answers the scan's probe (or one
that setup's rule holds already); when several answer, it lists them and asks which, its
number or name on standard input (no answer that names one: exit 2).
setup writes the udev rule /etc/udev/rules.d/99-elo-touch-NAME.rules for it: matched by
its /dev/serial/by-id link where it has one, else by its kernel name (a ttyS), giving the
tty to the group elo-touch and starting elo-touch@INSTANCE.service, the instance being
the device's path under /dev escaped as systemd-escape --path does (a by-id name whose
instance passes 181 bytes gets a short name of its own, /dev/elotouch0). The file is
written whole, through a temporary file beside it, its mode kept. Then it runs
'udevadm control --reload', 'udevadm trigger --action=add --subsystem-match=tty
--sysname-match=KERNEL' and 'udevadm settle --timeout=10', waits at most 15 s until
'systemctl is-active' says the service runs, and checks that the controller answers
through the feed the service publishes; one line says the result and the next step,
elo-touch calibrate. A rule that stands as it would be written is left alone, and that is
said (where a display runs and no monitor's rule stands yet, the monitor is still asked). --dry-run prints the rule and the commands and changes nothing. --remove PORT
removes the port's rule, then runs 'systemctl stop' on its service and 'udevadm control
--reload', and takes the monitor's rule away too (an adapter unplugged: its rule is found by
the port's name).
Where a display runs ($DISPLAY or $WAYLAND_DISPLAY), setup then asks which monitor is the
touchscreen's: a mark on every monitor at once, each at its own distance from the
monitor's centre (which no orientation of the uncalibrated panel changes), and one touch
through the service's feed (with one monitor, no question). It writes
/etc/udev/rules.d/98-elo-touch-monitor-NAME.rules for the monitor touched: on X the
matrix of the monitor's place in the screen (LIBINPUT_CALIBRATION_MATRIX), on Wayland
WL_OUTPUT (weston reads it), with the one setting for GNOME, KDE and sway; then it runs
'udevadm control --reload' and 'udevadm trigger --action=change --subsystem-match=input'
and names the next step, elo-touch calibrate --output NAME. A touch that names no monitor
leaves it unmapped, and says so. Without a display, one line says it is not mapped.
Under sudo, which passes $DISPLAY on but not $WAYLAND_DISPLAY, it asks on the compositor
of the user who ran sudo (its socket in /run/user/SUDO_UID), not on its Xwayland.

A rule that stands while its service is not active (a run stopped, or a service that did
not start) is left as it is, and udev, the service and its check are gone through again.
A stop (SIGINT, SIGTERM) ends setup at once, and its last line says what stands.
A PORT that carries the kernel's console, or that another program holds, is refused.

Exit codes: 0 set up (or nothing to change); 1 no controller answered, none answers
through the service's feed, or stopped; 2 usage error, several controllers answered, or no such port;
3 the rule could not be written, a command failed, or the service did not start.
)";

// Ordinary literals joined by the compiler, unlike the raw ones above: each piece has to carry its
// own \n, or two lines of the help run together. Sources and exit codes are left to the main
// footer, as the view is the tool's run with a window for its output.
constexpr const char *kViewFooter =
    "\nThe window covers the touchscreen's monitor and draws each contact's trail where its\n"
    "points land, with the raw and the shown point, the contact's state, and the\n"
    "orientation and calibration applied. Esc or q (in the window or on standard input)\n"
    "closes it; after a simulated gesture or a recording it stays open until then.\n"
    "SIGINT and SIGTERM close it at any point, as they end the stream.\n";

// The tool's own options that a subcommand takes as well, listed as CLI11
// lists options, so that a subcommand's --help shows all that goes with it.
std::string sharedOptions(const CLI::App &app, const std::string &command,
                          std::initializer_list<const char *> names) {
    // A formatter with the library's default layout, not the one held by the app: column widths or
    // labels customised on the app would not show up in these lists unless set here as well.
    const CLI::Formatter formatter;
    // The command's name is only pasted into the heading and is not compared with the subcommands,
    // so the caller has to pass the same word the user types.
    std::string out = "\nOptions of elo-touch that go with " + command + " (before or after its name):\n";
    // Options come out in the order the caller names them, not in the order they were registered.
    // An empty list would leave the heading standing alone.
    for (const char *name : names) {
        // get_option throws CLI::OptionNotFound for a name the app does not have, so a misspelt or
        // renamed option fails loudly instead of dropping out of the help. The false says the
        // option is not a positional. Each entry brings its own line end, and its description is
        // copied as it is now: a later change to the option does not reach the list.
        out += formatter.make_option(app.get_option(name), false);
    }
    // No blank line is added after the last option: the footers that callers append open with a
    // newline of their own.
    return out;
}

}  // namespace

// Setting a footer replaces the one before, so a second call would not double the text. The
// subcommand pointers are used without a test: each must already point to its subcommand.
void addHelpTexts(CommandLine &line) {
    CLI::App &app = line.app;
    // No list is put in front here, since CLI11 prints the tool's own options on this same page.
    app.footer(kFooter);
    // Options the conflict table refuses under calibrate stay out of this list: "calibrate
    // --simulate --record FILE" ends in "--record does not go with calibrate". --no-calibration is
    // not refused but would change nothing in the matrix, as mergeConfig takes none from the file
    // for calibrate.
    line.calibrate->footer(
        sharedOptions(app, "calibrate",
                      {"--device", "--simulate", "--feed", "--gesture", "--fault", "--nak-command", "--trace",
                       "--module", "--read-timeout-ms", "--handshake-timeout", "--config", "--swap-xy",
                       "--invert-x", "--invert-y"}) +
        kCalibrateFooter);
    // The longest list, because the view is checked as a run and not as a subcommand: a recording
    // as source, --record, --count and --duration are all open to it. --json, --uinput and
    // --reconnect are missing because the table refuses them for the view. Being listed does not
    // mean that two options go together: --reload-on-hup with --no-calibration is still refused.
    line.view->footer(sharedOptions(app, "view",
                                    {"--device",
                                     "--simulate",
                                     "--replay",
                                     "--feed",
                                     "--gesture",
                                     "--fault",
                                     "--nak-command",
                                     "--trace",
                                     "--module",
                                     "--read-timeout-ms",
                                     "--handshake-timeout",
                                     "--config",
                                     "--swap-xy",
                                     "--invert-x",
                                     "--invert-y",
                                     "--no-calibration",
                                     "--record",
                                     "--count",
                                     "--duration",
                                     "--reload-on-hup"}) +
                      kViewFooter);
    // Fixed text with no shared list: portCommand refuses scan and setup when any option of the
    // tool's own but --help was given. So "elo-touch --json scan" is a usage error, and the --json
    // in this footer belongs after the word scan.
    line.scan->footer(kScanFooter);
    line.setup->footer(kSetupFooter);
    // The shortest of the three lists. The doctor shows no point, so the orientation switches are
    // refused for it and not listed, and --feed is refused by the table's first row. --gesture and
    // --fault are listed but need --simulate, and --nak-command needs --fault nak besides.
    line.doctor->footer(
        sharedOptions(app, "doctor",
                      {"--device", "--simulate", "--gesture", "--fault", "--nak-command", "--trace",
                       "--module", "--read-timeout-ms", "--handshake-timeout", "--config"}) +
        kDoctorFooter);
}

}  // namespace elo::tool::cli
