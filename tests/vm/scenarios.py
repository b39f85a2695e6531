"""The scenarios of the machine tests, each a function of the files that
boots its own guest and raises guest.Failure when an expectation fails. The
table at the end names them in the order they run.

What the guest should show is taken from the same tool on the host, over the
simulator's own pseudo-terminal: the guest's real drivers must give the same
touches, codes and lines.
"""

import json
import os
import re
import shlex
import subprocess
import tempfile
import time

from guest import ADAPTER_BY_ID, LONGEST_SERIAL, Failure, Guest, Simulator, by_id_name, check, check_equal

# The gesture starts this long after the 'E' acknowledge: QEMU holds the
# guest's line open, so the simulator cannot see the tool reopen it after the
# handshake, and the guest must have reopened it by then.
START_AFTER_ACK_MS = "1500"
TOOL = "/payload/elo-touch/tool/elo-touch"
# The scenarios that hold the guest's touches to the host's run the tool with
# --raw: the touch filters' output depends on when each report arrives, which
# differs between a guest and the host; the line, the driver and the evdev
# path are the subject here. The package's service runs as installed.
DEVICE_NAME = "EloTouch Serial Touchscreen"


def touchscreen_name(device):
    """The name of the virtual touchscreen elo-touch makes for the port at `device` (a short name)."""
    return f"{DEVICE_NAME} {os.path.basename(device)}"

# Shell helpers for the guest's scripts: bounded waits on a condition, never
# a fixed sleep standing in for one.
GUEST_LIB = r"""
set -u
wait_until() {  # wait_until SECONDS COMMAND...: polls COMMAND until it succeeds
    local deadline=$(( SECONDS + $1 )); shift
    while [ "$SECONDS" -lt "$deadline" ]; do
        if "$@"; then return 0; fi
        sleep 0.05
    done
    echo "timed out waiting for: $*" >&2
    return 1
}
at_least() {  # at_least N PATTERN FILE: FILE has N lines or more with PATTERN
    [ "$(grep -c -- "$2" "$3" 2>/dev/null)" -ge "$1" ]
}
inactive() {  # inactive UNIT: the unit is not running
    ! systemctl is-active --quiet "$1"
}
touch_node() {  # the event node of the virtual touchscreen, once it exists
    local name
    for name in /sys/class/input/event*/device/name; do
        if [[ "$(cat "$name" 2>/dev/null)" == "EloTouch Serial Touchscreen"* ]]; then
            echo "/dev/input/$(basename "$(dirname "$(dirname "$name")")")"
            return 0
        fi
    done
    return 1
}
"""


def host_reference(files, *simulator_arguments):
    """The tool's run on the host over the simulator's pseudo-terminal:
    exit code, touches as (x, y, touching), and its stderr lines with the
    device path replaced by DEVICE."""
    result = subprocess.run([files.tool, "--simulate", "--json", "--raw", *simulator_arguments],
                            capture_output=True, text=True, timeout=60)
    lines = [re.sub(r"/dev/pts/\d+", "DEVICE", line) for line in result.stderr.splitlines()]
    return result.returncode, touches_of(result.stdout), lines


def touches_of(json_lines):
    touches = []
    for line in json_lines.splitlines():
        event = json.loads(line)
        touches.append((event["x"], event["y"], event["touching"]))
    return touches


def guest_lines(stderr, device):
    return [line.replace(device, "DEVICE") for line in stderr.splitlines()]


# The line-level cases over the 16550: the simulator's arguments, and
# whether the run ends by itself (a fault) or after the gesture's touches.
UART_CASES = [
    ("stroke", ["--gesture", "stroke"]),
    ("circle", ["--gesture", "circle"]),
    ("no reply", ["--fault", "no-reply"]),
    ("bad reply checksums", ["--fault", "bad-checksum"]),
    ("acknowledge request refused", ["--fault", "nak", "--nak-command", "a"]),
    ("emulate command refused", ["--fault", "nak", "--nak-command", "E"]),
    ("noise between reports", ["--gesture", "stroke", "--fault", "noise"]),
    ("reports split", ["--gesture", "stroke", "--fault", "split"]),
]


DOCTOR_STEP = "elo-touch: to see what is on the line, run 'elo-touch doctor --device DEVICE'"


def scenario_uart(files):
    g = Guest(files, "uart", uart=True, usb=True)
    try:
        for name, arguments in UART_CASES:
            rc, touches, lines = host_reference(files, *arguments)
            check(rc in (0, 1), f"{name}: the host's own run gave exit {rc}: {lines}")
            simulator = Simulator(files.sim, *arguments, "--start-after-ack-ms", START_AFTER_ACK_MS)
            try:
                g.connect_uart(simulator.path)
                count = f"--count {len(touches)}" if rc == 0 else ""
                result = g.run(f"timeout 60 {TOOL} --device /dev/ttyS1 --json --raw {count}")
            finally:
                simulator.stop()
            check_equal(result.rc, rc, f"{name}: exit code in the guest")
            check_equal(touches_of(result.out), touches, f"{name}: touches in the guest")
            # On a line named with --device, a failed handshake ends with the next step, which the
            # host's run on its own simulator has no use for.
            expected = lines + ([DOCTOR_STEP] if rc == 1 else [])
            check_equal(guest_lines(result.err, "/dev/ttyS1"), expected, f"{name}: stderr lines in the guest")

        # A line that goes away: the 16550 has no way to tell (QEMU gives it a
        # steady carrier), the USB-serial adapter goes with its line, as a real
        # one pulled out does; the tool ends with exit 3 and names the loss.
        arguments = ["--gesture", "stroke", "--fault", "hangup"]
        rc, touches, lines = host_reference(files, *arguments)
        check_equal(rc, 3, "hang-up: exit code on the host")
        simulator = Simulator(files.sim, *arguments, "--start-after-ack-ms", START_AFTER_ACK_MS)
        try:
            g.plug("adapter", simulator.path)
            result = g.run(GUEST_LIB + f"wait_until 20 test -c /dev/ttyUSB0 && timeout 60 {TOOL} --device /dev/ttyUSB0 --json --raw")
        finally:
            simulator.stop()
        check_equal(result.rc, 3, "hang-up: exit code in the guest")
        # What QEMU had taken from the terminal but not yet handed to the
        # guest goes with the adapter, as with a real one pulled out: the
        # guest's touches are the host's, in order, but may stop short.
        got = touches_of(result.out)
        check(got and got == touches[:len(got)], f"hang-up: touches in the guest {got}, on the host {touches}")
        check_equal(len(result.err.splitlines()), 1, f"hang-up: one line ({result.err!r})")
        check(result.err.startswith("elo-touch: /dev/ttyUSB0: line lost: "), f"hang-up: the line ({result.err!r})")
        g.unplug("adapter")
        return f"{len(UART_CASES) + 1} cases; guest up in {g.boot_seconds:.1f} s ({g.guest_uptime_at_ready:.1f} s of guest uptime)"
    finally:
        g.close()


def evtest_states(log):
    """The device's (x, y, BTN_TOUCH) after each SYN_REPORT that evtest saw."""
    state = {"x": 0, "y": 0, "touch": 0}
    states = []
    touch_values = []
    for line in log.splitlines():
        if "SYN_REPORT" in line:
            states.append((state["x"], state["y"], state["touch"]))
            continue
        match = re.search(r"\((ABS_X|ABS_Y|BTN_TOUCH)\), value (-?\d+)", line)
        if match:
            key = {"ABS_X": "x", "ABS_Y": "y", "BTN_TOUCH": "touch"}[match.group(1)]
            state[key] = int(match.group(2))
            if key == "touch":
                touch_values.append(state[key])
    return states, touch_values


def expected_states(touches):
    """What the event node owes for these touches: one frame per change of
    the point or the contact (the kernel passes on no frame without a change);
    a lift keeps the last point."""
    states = []
    last = (0, 0, 0)
    for x, y, touching in touches:
        state = (x, y, 1) if touching else (last[0], last[1], 0)
        if state != last:
            states.append(state)
        last = state
    return states


def libinput_touches(log):
    """libinput debug-events' touch events: (kind, x%, y%) with the position
    in libinput's normalised coordinates (percent of the axis; libinput pads
    a coordinate under 10 with a space, "16.72/ 9.35")."""
    events = []
    for line in log.splitlines():
        match = re.search(r"(TOUCH_DOWN|TOUCH_MOTION|TOUCH_UP)\s+\S+\s+\S+ \(\d+\)\s*(?:(\d+\.\d+)/\s*(\d+\.\d+))?", line)
        if match:
            kind = match.group(1)
            point = (float(match.group(2)), float(match.group(3))) if match.group(2) else None
            events.append((kind, point))
    return events


def list_devices_block(text, name):
    for block in text.split("\n\n"):
        if re.search(rf"^Device:\s+{re.escape(name)}$", block, re.M):
            return {k.strip(): v.strip() for k, v in (line.split(":", 1) for line in block.splitlines() if ":" in line)}
    return None


# libinput prints normalised positions with two decimals: half of 0.01 %.
LIBINPUT_TOLERANCE_PERCENT = 0.006
AXIS_RANGE = 4096  # libinput's range of an axis 0..4095: max - min + 1


def check_libinput_stroke(seen, touches, what):
    """libinput's touch events must be one touch down, a motion for each
    further point, one touch up, at the points of `touches`. Returns the points."""
    kinds = [kind for kind, _ in seen]
    points = [(x * 100 / AXIS_RANGE, y * 100 / AXIS_RANGE) for x, y, down in expected_states(touches) if down]
    check_equal(kinds, ["TOUCH_DOWN"] + ["TOUCH_MOTION"] * (len(points) - 1) + ["TOUCH_UP"], f"{what}: libinput's touch events")
    for index, ((kind, got), want) in enumerate(zip(seen, points)):
        check(abs(got[0] - want[0]) <= LIBINPUT_TOLERANCE_PERCENT and abs(got[1] - want[1]) <= LIBINPUT_TOLERANCE_PERCENT,
              f"{what}: libinput's {kind} {index} at {got}, the tool sent {want}")
    return points


def check_filtered_stroke(seen, touches, what):
    """The stroke as the service gives it, through the touch filters (on by
    default): one touch down at the stroke's first point, motions that only
    go the stroke's way (right and up) and stay within its box, one touch up."""
    kinds = [kind for kind, _ in seen]
    check(len(kinds) >= 3 and kinds[0] == "TOUCH_DOWN" and kinds[-1] == "TOUCH_UP"
          and set(kinds[1:-1]) == {"TOUCH_MOTION"}, f"{what}: libinput's touch events {kinds}")
    points = [(x * 100 / AXIS_RANGE, y * 100 / AXIS_RANGE) for x, y, down in expected_states(touches) if down]
    first = seen[0][1]
    check(abs(first[0] - points[0][0]) <= LIBINPUT_TOLERANCE_PERCENT and abs(first[1] - points[0][1]) <= LIBINPUT_TOLERANCE_PERCENT,
          f"{what}: the touch down at {first}, the stroke begins at {points[0]}")
    low = (min(p[0] for p in points), min(p[1] for p in points))
    high = (max(p[0] for p in points), max(p[1] for p in points))
    path = [point for _, point in seen[:-1]]
    for before, after in zip(path, path[1:]):
        check(after[0] >= before[0] and after[1] <= before[1], f"{what}: a motion against the stroke, {before} to {after}")
    for point in path:
        check(low[0] - LIBINPUT_TOLERANCE_PERCENT <= point[0] <= high[0] + LIBINPUT_TOLERANCE_PERCENT
              and low[1] - LIBINPUT_TOLERANCE_PERCENT <= point[1] <= high[1] + LIBINPUT_TOLERANCE_PERCENT,
              f"{what}: {point} outside the stroke's box {low} to {high}")


def scenario_uinput(files):
    rc, touches, _ = host_reference(files, "--gesture", "stroke")
    check_equal(rc, 0, "stroke: exit code on the host")
    g = Guest(files, "uinput", uart=True)
    try:
        # The uinput read-back test of the unit tests, which skips where there
        # is no writable /dev/uinput, runs here.
        unit = g.run("/payload/tests/evdev_tests --gtest_filter='UinputDevice*'")
        check(unit.rc == 0, f"the uinput unit tests failed in the guest: {unit.out[-3000:]}")
        passed = re.search(r"\[  PASSED  \] (\d+) test", unit.out)
        check(passed and int(passed.group(1)) > 0, f"no uinput unit test ran: {unit.out[-2000:]}")
        check("SKIPPED" not in unit.out, f"a uinput unit test skipped in the guest: {unit.out[-2000:]}")

        # The stroke waits for its cue until evtest and libinput both read the node: a guest slowed
        # down by a busy host may take longer to start them than the controller waits after the
        # handshake, and each must see the stroke from its first frame.
        simulator = Simulator(files.sim, "--gesture", "stroke", "--start-after-ack-ms", START_AFTER_ACK_MS, cued=True)
        try:
            g.connect_uart(simulator.path)
            ready = g.run(GUEST_LIB + f"""
setsid stdbuf -oL libinput debug-events >/run/libinput.log 2>&1 </dev/null & echo $! >/run/libinput.pid
setsid bash -c '{TOOL} --device /dev/ttyS1 --uinput --raw >/run/tool.out 2>/run/tool.err & echo $! >/run/tool.pid; wait $!; echo $? >/run/tool.rc' </dev/null &
wait_until 30 touch_node >/dev/null
node=$(touch_node)
setsid stdbuf -oL evtest "$node" >/run/evtest.log 2>&1 </dev/null & echo $! >/run/evtest.pid
udevadm settle
wait_until 60 at_least 1 'Testing ... (interrupt to exit)' /run/evtest.log
wait_until 60 at_least 1 'DEVICE_ADDED.*EloTouch' /run/libinput.log
echo "== node $node"
echo "== udev"; udevadm info "$node"
echo "== list-devices"; libinput list-devices
""", timeout=180)
            check(ready.rc == 0, f"the guest's tool, evtest and libinput did not all start: {ready}")
            simulator.cue()
            ended = g.run(GUEST_LIB + """
wait_until 60 grep -q 'BTN_TOUCH), value 0' /run/evtest.log
wait_until 30 grep -q TOUCH_UP /run/libinput.log
evtest --query "$(touch_node)" EV_KEY BTN_TOUCH; echo "== held $?"
kill -TERM "$(cat /run/tool.pid)"; wait_until 30 test -s /run/tool.rc; echo "== exit $(cat /run/tool.rc)"
kill "$(cat /run/evtest.pid)" "$(cat /run/libinput.pid)"
echo "== evtest"; cat /run/evtest.log
echo "== libinput"; cat /run/libinput.log
echo "== stderr"; cat /run/tool.err
""", timeout=180)
        finally:
            simulator.stop()
        check(ended.rc == 0, f"the guest's run failed: {ended}")
        sections = dict(re.findall(r"^== (\S+)(.*?)(?=^== |\Z)", ready.out + ended.out, re.M | re.S))
        node = sections["node"].strip()

        udev = sections["udev"]
        check("E: ID_INPUT_TOUCHSCREEN=1" in udev, f"udev does not tag {node} as a touchscreen:\n{udev}")
        for other in ("ID_INPUT_MOUSE", "ID_INPUT_TABLET", "ID_INPUT_TOUCHPAD", "ID_INPUT_JOYSTICK"):
            check(f"E: {other}=1" not in udev, f"udev also tags {node} {other}:\n{udev}")

        evtest = sections["evtest"]
        resolutions = [int(r) for r in re.findall(r"Resolution\s+(\d+)", evtest)]
        check_equal(len(resolutions), 2, "resolutions of ABS_X and ABS_Y in evtest")
        block = list_devices_block(sections["list-devices"], touchscreen_name("/dev/ttyS1"))
        check(block is not None, f"libinput list-devices does not list {touchscreen_name('/dev/ttyS1')}")
        check_equal(block["Capabilities"], "touch", "libinput's capabilities")
        # libinput's size: the axis span over the declared resolution, in mm.
        size = f"{round(4095 / resolutions[0])}x{round(4095 / resolutions[1])}mm"
        check_equal(block["Size"], size, "libinput's physical size")

        states, touch_values = evtest_states(evtest)
        check_equal(states, expected_states(touches), "evtest's frames")
        check_equal(touch_values, [1, 0], "BTN_TOUCH in evtest")
        check_equal(sections["held"].strip(), "0", "evtest --query BTN_TOUCH after the lift (10: still down)")

        points = check_libinput_stroke(libinput_touches(sections["libinput"]), touches, "debug-events")
        check_equal(sections["exit"].strip(), "0", "the tool's exit on SIGTERM")
        check_equal(sections["stderr"].strip(), f'elo-touch: virtual touchscreen "{touchscreen_name("/dev/ttyS1")}" at {node}',
                    "the tool's stderr")
        return f"{len(points)} touch positions, size {size}, guest up in {g.boot_seconds:.1f} s"
    finally:
        g.close()


# A touch at a mark must come out of libinput within this much of the mark,
# in percent of the axis (0.1 % is about 4 controller units; measured: under
# 0.04 %): the fit's own residual is under a unit, the simulated screen's
# jitter a unit or two, and libinput normalises by 4096 where the matrix was
# fitted over 4095. Without the rule the marks come out about 2 % off.
CALIBRATION_TOLERANCE_PERCENT = 0.1
RULE_PATH = "/etc/udev/rules.d/99-elo-touch-calibration.rules"


def host_calibration(files):
    """The udev rule that `elo-touch calibrate --udev-rule` writes for the
    simulator's skewed screen, with the marks its prompt names (in percent
    of the axes, in the order it asks for them)."""
    rule = f"{files.logs}/calibration.rules"
    result = subprocess.run([files.tool, "calibrate", "--simulate", "--udev-rule", rule], input="\n" * 6,
                            capture_output=True, text=True, timeout=60)
    check_equal(result.returncode, 0, f"calibrate on the host ({result.stderr})")
    marks = [(float(x), float(y)) for x, y in
             re.findall(r"mark \(([\d.]+)% from the left, ([\d.]+)% from the top\)", result.stdout + result.stderr)]
    check_equal(len(marks), 5, "marks named by calibrate")
    with open(rule) as file:
        text = file.read()
    matrix = re.search(r'ENV\{LIBINPUT_CALIBRATION_MATRIX\}="([^"]+)"', text)
    check(matrix is not None, f"no calibration matrix in the rule:\n{text}")
    return text, marks, [float(v) for v in matrix.group(1).split()]


def touch_strokes(seen):
    """libinput's touch events cut into strokes, each the list of its points
    (the down and the motions)."""
    strokes = []
    for kind, point in seen:
        if kind == "TOUCH_DOWN":
            strokes.append([point])
        elif kind == "TOUCH_MOTION":
            check(strokes, "a motion before any touch down")
            strokes[-1].append(point)
    return strokes


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def scenario_calibration(files):
    rule, marks, matrix = host_calibration(files)
    g = Guest(files, "calibration", uart=True)
    try:
        simulator = Simulator(files.sim, "--gesture", "calibration", "--start-after-ack-ms", START_AFTER_ACK_MS)
        try:
            g.connect_uart(simulator.path)
            script = GUEST_LIB + f"""
cat >{RULE_PATH} <<'RULE'
{rule}
RULE
udevadm control --reload
libinput debug-events >/run/libinput.log 2>&1 &
libinput_pid=$!
{TOOL} --device /dev/ttyS1 --uinput --raw >/run/tool.out 2>/run/tool.err &
tool=$!
wait_until 30 touch_node >/dev/null
udevadm settle
node=$(touch_node)
echo "== udev"; udevadm info "$node"
echo "== list-devices"; libinput list-devices
wait_until 60 at_least {len(marks)} TOUCH_UP /run/libinput.log
kill -TERM $tool; wait $tool; echo "== exit $?"
kill $libinput_pid
echo "== libinput"; cat /run/libinput.log
"""
            result = g.run(script, timeout=180)
        finally:
            simulator.stop()
        check(result.rc == 0, f"the guest's run failed: {result}")
        sections = dict(re.findall(r"^== (\S+)(.*?)(?=^== |\Z)", result.out, re.M | re.S))
        check(re.search(r"^E: LIBINPUT_CALIBRATION_MATRIX=", sections["udev"], re.M),
              f"udev did not apply the rule:\n{sections['udev']}")
        block = list_devices_block(sections["list-devices"], touchscreen_name("/dev/ttyS1"))
        check(block is not None, f"libinput list-devices does not list {touchscreen_name('/dev/ttyS1')}")
        shown = [float(v) for v in block["Calibration"].split()] if block["Calibration"] != "identity matrix" else []
        check_equal(len(shown), 6, f"libinput's calibration ({block['Calibration']!r})")
        # list-devices prints two decimals.
        for index, (got, want) in enumerate(zip(shown, matrix)):
            check(abs(got - want) <= 0.005 + 1e-9, f"libinput's calibration value {index}: {got}, the rule's {want}")

        strokes = touch_strokes(libinput_touches(sections["libinput"]))
        check_equal(len(strokes), len(marks), "touches seen by libinput")
        worst = 0.0
        for index, (stroke, mark) in enumerate(zip(strokes, marks)):
            at = (median([p[0] for p in stroke]), median([p[1] for p in stroke]))
            error = max(abs(at[0] - mark[0]), abs(at[1] - mark[1]))
            worst = max(worst, error)
            check(error <= CALIBRATION_TOLERANCE_PERCENT,
                  f"the touch at mark {index + 1} {mark} came out at {at} in libinput, {error:.3f} % off")
        check_equal(sections["exit"].strip(), "0", "the tool's exit on SIGTERM")
        return f"{len(marks)} marks, worst {worst:.3f} % of the axis off (tolerance {CALIBRATION_TOLERANCE_PERCENT} %)"
    finally:
        g.close()


# The simulator waits this long after the handshake on the adapter before
# the first touch of a replug, to be taken off the plug-to-first-touch time.
PLUG_START_AFTER_ACK_MS = 500
EXAMPLE_RULE = "/usr/share/doc/elo-touch/examples/99-elo-touch.rules.example"
EXAMPLE_NAME = "usb-FTDI_FT232R_USB_UART_A600XXXX-if00-port0"  # the example's placeholder by-id name

# The README's service steps, as a user on this guest does them: the by-id
# name from ls, the example copied, its SYMLINK and instance set to that name
# (the instance escaped with systemd-escape, as the example says), reload and
# trigger. For a name whose instance is too long for a unit, the example's
# second rule instead of its first, as it says: the tty's short name is the
# instance.
SERVICE_STEPS = r"""
name=$(ls /dev/serial/by-id/)
[ "$(echo "$name" | wc -w)" = 1 ] || { echo "not one adapter: $name" >&2; exit 1; }
instance=$(systemd-escape "serial/by-id/$name")
placeholder=$(systemd-escape "serial/by-id/PLACEHOLDER")
if [ "$(systemd-escape "serial/by-id/$name" | tr -d '\n' | wc -c)" -gt 181 ]; then
    rule=$(grep -v '^ACTION' EXAMPLE | sed 's/^#ACTION/ACTION/')
    instance=elotouch0
else
    rule=$(cat EXAMPLE)
fi
rule=${rule//"serial/by-id/PLACEHOLDER"/"serial/by-id/$name"}
rule=${rule//"elo-touch@$placeholder.service"/"elo-touch@$instance.service"}
printf '%s\n' "$rule" >/etc/udev/rules.d/99-elo-touch.rules
[ "$(grep -c '^ACTION' /etc/udev/rules.d/99-elo-touch.rules)" = 1 ] || { echo "not one rule" >&2; exit 1; }
grep -F -q "SYMLINK==\"serial/by-id/$name\"" /etc/udev/rules.d/99-elo-touch.rules || { echo "SYMLINK not set" >&2; exit 1; }
grep -F -q "elo-touch@$instance.service" /etc/udev/rules.d/99-elo-touch.rules || { echo "instance not set" >&2; exit 1; }
udevadm control --reload && udevadm trigger
echo "$instance"
"""


def libinput_sessions(log, name):
    """libinput debug-events' lines cut at each DEVICE_ADDED of `name`: one
    list of lines per time the device came."""
    sessions = []
    for line in log.splitlines():
        if "DEVICE_ADDED" in line and name in line:
            sessions.append([])
        if sessions:
            sessions[-1].append(line)
    return sessions


def install_package(g):
    """`apt install` of the package in a guest booted to multi-user: its groups made, and
    /dev/uinput given to elo-uinput."""
    state = g.run("systemctl is-system-running --wait")
    check_equal(state.out.strip(), "running", f"the guest's state before the package ({state.err})")
    install = g.run("cd /payload && apt install -y ./elo-touch_*.deb", timeout=300)
    check(install.rc == 0, f"apt install of the package failed: {install}")
    groups = g.must("getent group elo-touch elo-uinput | cut -d: -f1; stat -c %G /dev/uinput").out.split()
    check_equal(groups, ["elo-touch", "elo-uinput", "elo-uinput"], "the package's groups, and /dev/uinput's")


def start_service(g):
    """The README's service steps for the adapter plugged in: the rule that starts the
    unit. Returns the unit's instance."""
    g.must(GUEST_LIB + "wait_until 30 test -d /dev/serial/by-id")
    check_equal(g.must("ls /dev/serial/by-id/").out.strip(), by_id_name(g.adapter_serial),
                "the adapter's by-id name (udev keeps its serial whole)")
    steps = SERVICE_STEPS.replace("EXAMPLE", EXAMPLE_RULE).replace("PLACEHOLDER", EXAMPLE_NAME)
    return g.must(steps).out.strip()


def scenario_package(files):
    rc, touches, _ = host_reference(files, "--gesture", "stroke")
    check_equal(rc, 0, "stroke: exit code on the host")
    # The longest name a USB adapter can have: too long for a unit, it takes the README's rule for a
    # long name, and the tty's short name is the instance.
    g = Guest(files, "package", usb=True, adapter_serial=LONGEST_SERIAL)
    simulators = []

    def simulator(*arguments):
        simulators.append(Simulator(files.sim, "--gesture", "stroke", *arguments))
        return simulators[-1]

    try:
        install_package(g)
        g.must("setsid libinput debug-events >/run/libinput.log 2>&1 </dev/null & echo started")

        # The first plug: the adapter is there before its rule.
        g.plug("adapter", simulator("--stay", "--start-after-ack-ms", START_AFTER_ACK_MS).path)
        instance = start_service(g)
        check_equal(instance, "elotouch0", "the instance for the adapter's long name")
        unit = f"elo-touch@{instance}.service"
        active = GUEST_LIB + f"wait_until 60 systemctl is-active --quiet '{unit}'"
        stopped = GUEST_LIB + f"wait_until 60 inactive '{unit}'"
        ups = lambda count: GUEST_LIB + f"wait_until 60 at_least {count} TOUCH_UP /run/libinput.log"
        g.must(active)
        # The feed is published under the short name, and that name leads to the adapter's tty.
        g.must(GUEST_LIB + f"wait_until 30 test -S /run/elo-touch/{instance}/feed && "
               f"[ \"$(readlink -f /dev/{instance})\" = \"$(readlink -f '/dev/serial/by-id/{by_id_name(g.adapter_serial)}')\" ]")
        first_touches = g.run(ups(1))
        check(first_touches.rc == 0, "no touch after the rule started the unit; libinput saw:\n"
              + g.run("tail -n 20 /run/libinput.log; pgrep -a libinput").out)
        listed = list_devices_block(g.must("libinput list-devices").out, touchscreen_name(f"/dev/{instance}"))
        check(listed is not None and listed["Capabilities"] == "touch", f"libinput does not list the touchscreen: {listed}")

        def unplug_and_check(session):
            waiter = g.begin(stopped)
            begun = time.monotonic()
            g.unplug("adapter")
            result = g.finish(waiter)
            took = time.monotonic() - begun
            check(result.rc == 0, f"the unit did not stop after the unplug: {result}")
            state = g.run(f"systemctl is-active '{unit}'; pgrep -x elo-touch")
            check_equal(state.out.split(), ["inactive"], f"after the unplug: the unit's state and elo-touch processes ({state})")
            lines = libinput_sessions(g.must("cat /run/libinput.log").out, DEVICE_NAME)[session]
            check(any("DEVICE_REMOVED" in line for line in lines), f"libinput did not see the touchscreen go: {lines[-5:]}")
            return took

        first = libinput_sessions(g.must("cat /run/libinput.log").out, DEVICE_NAME)
        check_equal(len(first), 1, "touchscreens added")
        check_filtered_stroke(libinput_touches("\n".join(first[0])), touches, "first plug")
        unplug_seconds = unplug_and_check(0)
        simulators.pop().stop()

        # Plugged again, with no one acting: the rule starts the unit, the touches arrive.
        waiter = g.begin(GUEST_LIB + 'wait_until 120 at_least 2 TOUCH_DOWN /run/libinput.log')
        sim = simulator("--stay", "--start-after-ack-ms", str(PLUG_START_AFTER_ACK_MS))
        begun = time.monotonic()
        g.plug("adapter", sim.path)
        result = g.finish(waiter)
        plug_seconds = time.monotonic() - begun
        check(result.rc == 0, f"no touch after the replug: {result}")
        g.must(ups(2))
        second = libinput_sessions(g.must("cat /run/libinput.log").out, DEVICE_NAME)
        check_equal(len(second), 2, "touchscreens added")
        check_filtered_stroke(libinput_touches("\n".join(second[1])), touches, "replug")
        unplug_again_seconds = unplug_and_check(1)
        simulators.pop().stop()

        # Pulled out in the middle of a touch: the line goes with the adapter;
        # the unit stops and libinput sees the touch lifted.
        sim = simulator("--fault", "hangup", "--hangup-after", "10", "--start-after-ack-ms", str(PLUG_START_AFTER_ACK_MS))
        g.plug("adapter", sim.path)
        g.must(GUEST_LIB + 'wait_until 120 at_least 3 TOUCH_DOWN /run/libinput.log')
        g.must(stopped)
        third = libinput_sessions(g.must("cat /run/libinput.log").out, DEVICE_NAME)[2]
        kinds = [kind for kind, _ in libinput_touches("\n".join(third))]
        check(kinds and kinds[0] == "TOUCH_DOWN" and kinds[-1] == "TOUCH_UP" and kinds.count("TOUCH_UP") == 1
              and set(kinds[1:-1]) <= {"TOUCH_MOTION"}, f"a touch held as the adapter went: libinput saw {kinds}")
        check(any("DEVICE_REMOVED" in line for line in third), "libinput did not see the touchscreen go")
        check_equal(g.run("pgrep -x elo-touch").rc, 1, "elo-touch processes left (pgrep's exit)")
        g.unplug("adapter")
        simulators.pop().stop()
        return (f"guest up in {g.boot_seconds:.1f} s; plug to first touch {plug_seconds:.2f} s (of which "
                f"{PLUG_START_AFTER_ACK_MS / 1000:.1f} s the simulator's wait after the handshake); unplug to stopped "
                f"{unplug_seconds:.2f} s and {unplug_again_seconds:.2f} s")
    finally:
        for sim in simulators:
            sim.stop()
        g.close()


def adapter_name(g):
    # The directory can be there while it is empty: udev makes it before the link, and leaves it
    # a moment after the last link goes.
    name = g.must(GUEST_LIB + "wait_until 30 bash -c 'ls -A /dev/serial/by-id/ 2>/dev/null | grep -q .' && "
                  "ls /dev/serial/by-id/").out.strip()
    check_equal(name, by_id_name(g.adapter_serial), "the adapter's by-id name (udev keeps its serial whole)")
    return name


def scenario_reconnect(files):
    rc, touches, _ = host_reference(files, "--gesture", "stroke")
    check_equal(rc, 0, "stroke: exit code on the host")
    g = Guest(files, "reconnect", usb=True)
    simulators = []
    try:
        # With --json: every touch of the first controller has arrived when
        # its line goes away; the tool opens the line again, runs the
        # handshake again (the simulator sends nothing before it) and prints
        # the second controller's touches after the first's, none lost.
        simulators.append(Simulator(files.sim, "--gesture", "stroke", "--stay", "--start-after-ack-ms", START_AFTER_ACK_MS))
        g.plug("adapter", simulators[-1].path)
        device = f"/dev/serial/by-id/{adapter_name(g)}"
        g.must(f"setsid {TOOL} --device {device} --reconnect --json --raw >/run/out 2>/run/err </dev/null & echo $! >/run/tool.pid")
        g.must(GUEST_LIB + f"wait_until 60 at_least {len(touches)} touching /run/out")
        simulators.pop().stop()  # the host's side of the line goes away
        g.must(GUEST_LIB + "wait_until 30 at_least 1 'line lost' /run/err")
        g.unplug("adapter")
        simulators.append(Simulator(files.sim, "--gesture", "stroke", "--stay", "--start-after-ack-ms", START_AFTER_ACK_MS))
        g.plug("adapter", simulators[-1].path)
        check_equal(f"/dev/serial/by-id/{adapter_name(g)}", device, "the adapter's name after it came back")
        g.must(GUEST_LIB + f"wait_until 60 at_least {2 * len(touches)} touching /run/out")
        ended = g.run("kill -TERM $(cat /run/tool.pid); while kill -0 $(cat /run/tool.pid) 2>/dev/null; do sleep 0.05; done; "
                      "cat /run/out; echo '== err'; cat /run/err")
        out, err = ended.out.split("== err\n")
        check_equal(touches_of(out), touches + touches, "touches across the reconnect")
        lines = err.splitlines()
        check(lines and lines[0].startswith(f"elo-touch: {device}: line lost: ") and "trying again in 0.1 s" in lines[0],
              f"the first line after the hang-up: {lines}")
        check_equal(lines[-1], f"elo-touch: {device}: connected again", "the last line")
        g.unplug("adapter")
        simulators.pop().stop()

        # With --uinput, the line lost in the middle of a touch: the touch is
        # lifted at once on the event node, not left down while the tool waits
        # for the line, and the next controller's stroke follows on the same node.
        # The touch waits for its cue until evtest reads the node: a guest slowed down by a busy
        # host may take longer to start evtest than the controller waits after the handshake.
        hang_after = 10
        simulators.append(Simulator(files.sim, "--gesture", "stroke", "--fault", "hangup", "--hangup-after", str(hang_after),
                                    "--start-after-ack-ms", START_AFTER_ACK_MS, cued=True))
        g.plug("adapter", simulators[-1].path)
        adapter_name(g)
        g.must(GUEST_LIB + f"""
setsid {TOOL} --device {device} --reconnect --uinput --raw >/run/uout 2>/run/uerr </dev/null & echo $! >/run/utool.pid
wait_until 60 touch_node >/dev/null
setsid stdbuf -oL evtest "$(touch_node)" >/run/evtest.log 2>&1 </dev/null &
wait_until 60 at_least 1 'Testing ... (interrupt to exit)' /run/evtest.log
""")
        simulators[-1].cue()
        g.must(GUEST_LIB + "wait_until 60 at_least 1 'line lost' /run/uerr")
        g.unplug("adapter")
        simulators.pop().stop()
        simulators.append(Simulator(files.sim, "--gesture", "stroke", "--stay", "--start-after-ack-ms", START_AFTER_ACK_MS))
        g.plug("adapter", simulators[-1].path)
        g.must(GUEST_LIB + "wait_until 60 at_least 2 'BTN_TOUCH), value 0' /run/evtest.log")
        ended = g.run("kill -TERM $(cat /run/utool.pid); while kill -0 $(cat /run/utool.pid) 2>/dev/null; do sleep 0.05; done; "
                      "cat /run/evtest.log")
        states, touch_values = evtest_states(ended.out)
        check_equal(touch_values, [1, 0, 1, 0], "BTN_TOUCH across the hang-up and the reconnect")
        lift = states.index(next(s for s in states if s[2] == 0))
        before, after = states[:lift + 1], states[lift + 1:]
        stroke = expected_states(touches)
        # evtest saw the stroke from its first frame up to where the line went, then the lift.
        held = before[:-1]
        check(held and stroke[:len(held)] == held, f"the frames before the hang-up {held} are not the stroke's start")
        check_equal(before[-1], (held[-1][0], held[-1][1], 0), "the lift at the last point when the line went")
        check_equal(after, stroke, "the frames after the reconnect")
        g.unplug("adapter")
        return f"{2 * len(touches)} touches across a hang-up, none lost; a touch held at a hang-up lifted"
    finally:
        for sim in simulators:
            sim.stop()
        g.close()


KMS_SCREEN = (800, 600)
MARK_LINES = (255, 255, 255)
MARK_CENTRE = (255, 0, 0)
MARK_BACKGROUND = (24, 24, 32)
VIEW_TRAIL = (255, 200, 0)
VIEW_LIFTED = (140, 140, 140)
# Each element of libinput's matrix from the console's calibration against the host's, the same
# skewed screen fitted from the same marks.
KMS_MATRIX_TOLERANCE = 0.005


def pixel(shot, x, y):
    width, _, data = shot
    at = 3 * (y * width + x)
    return tuple(data[at:at + 3])


def mark_at(shot, x, y):
    """The crosshair with its red centre pixel at (x, y), its white arms a few pixels off, the gap
    between."""
    return (pixel(shot, x, y) == MARK_CENTRE and
            all(pixel(shot, x + dx, y + dy) == MARK_LINES for dx, dy in ((6, 0), (-6, 0), (0, 6), (0, -6))) and
            pixel(shot, x + 1, y) == MARK_BACKGROUND and pixel(shot, x, y - 1) == MARK_BACKGROUND)


def libinput_matrix(text):
    found = re.search(r'ENV\{LIBINPUT_CALIBRATION_MATRIX\}="([^"]+)"', text)
    check(found is not None, f"no libinput matrix in:\n{text}")
    return [float(v) for v in found.group(1).split()]


def scenario_kms(files):
    """calibrate and view on the console of a machine with no desktop: SDL's kmsdrm video driver on
    the guest's bochs-drm, Mesa's software GBM and EGL, the pixels read back from QEMU's display."""
    host = subprocess.run([files.tool, "calibrate", "--simulate", "--no-window"], input="\n" * 6,
                          capture_output=True, text=True, timeout=60)
    check_equal(host.returncode, 0, f"calibrate --no-window on the host ({host.stderr})")
    host_matrix = libinput_matrix(host.stdout)
    width, height = KMS_SCREEN
    g = Guest(files, "kms", screen=KMS_SCREEN)
    try:
        start = GUEST_LIB + f"""
wait_until 60 test -e /dev/dri/card0
mkfifo /run/answers
setsid sleep infinity >/run/answers </dev/null & echo $! >/run/holder.pid
setsid sh -c 'SDL_VIDEODRIVER=kmsdrm {TOOL} calibrate --simulate </run/answers >/run/cal.out 2>/run/cal.err; echo $? >/run/cal.rc' &
# The check, or the terminal's marks where no window could be opened.
wait_until 120 sh -c "grep -q -e '^Check: ' -e 'naming the marks here instead' /run/cal.err"
grep -q '^Check: ' /run/cal.err || {{ cat /run/cal.err >&2; exit 1; }}
cat /run/cal.err
"""
        shown = g.run(start, timeout=180)
        check(shown.rc == 0, f"calibrate on the console did not reach its check: {shown}")
        marks = [(label, int(x), int(y), where) for label, x, y, where in
                 re.findall(r"^Point \d of 5: touch the ([a-z-]+) mark at (\d+),(\d+) on (.+)\.$", shown.out, re.M)]
        check_equal(len(marks), 5, f"marks shown on the console ({shown.out})")
        shot = g.screendump(os.path.join(files.logs, "kms-calibrate.ppm"))
        Guest.save_png(shot, os.path.join(files.logs, "kms-calibrate.png"))
        check_equal(shot[:2], KMS_SCREEN, "the size of the guest's display")
        for label, x, y, _ in marks:
            check(mark_at(shot, x, y), f"no {label} mark centred at {x},{y} on the console")
        background = sum(1 for yy in range(0, height, 8) for xx in range(0, width, 8)
                         if pixel(shot, xx, yy) == MARK_BACKGROUND)
        check(background > 0.9 * (width // 8) * (height // 8), "the window covers the whole display")
        ended = g.run(GUEST_LIB + """
echo >/run/answers
wait_until 60 test -s /run/cal.rc
kill $(cat /run/holder.pid)
cat /run/cal.rc; echo '== out'; cat /run/cal.out; echo '== err'; cat /run/cal.err
""", timeout=120)
        check(ended.rc == 0, f"calibrate on the console did not end: {ended}")
        code, rest = ended.out.split("== out\n")
        out, err = rest.split("== err\n")
        check_equal(code.strip(), "0", f"calibrate's exit on the console ({err})")
        guest_matrix = libinput_matrix(out)
        largest = max(abs(a - b) for a, b in zip(guest_matrix, host_matrix))
        check(largest <= KMS_MATRIX_TOLERANCE,
              f"the console's libinput matrix {guest_matrix} against the host's {host_matrix}")

        view = g.run(GUEST_LIB + f"""
setsid sleep infinity >/run/answers </dev/null & echo $! >/run/holder.pid
setsid env SDL_VIDEODRIVER=kmsdrm {TOOL} view --simulate --gesture stroke --raw </run/answers >/run/view.out 2>/run/view.err &
echo $! >/run/view.pid
wait_until 120 at_least 1 'The touches have ended' /run/view.err || {{ cat /run/view.err >&2; exit 1; }}
""", timeout=180)
        check(view.rc == 0, f"view on the console: {view}")
        drawn = g.screendump(os.path.join(files.logs, "kms-view.ppm"))
        Guest.save_png(drawn, os.path.join(files.logs, "kms-view.png"))
        # The trail passes through each touching point of the stroke (as the host's tool gives
        # them), or a pixel beside it; the lifted contact's grey dot stands on the last.
        code, touches, _ = host_reference(files, "--gesture", "stroke")
        check_equal(code, 0, "the stroke on the host")
        points = [(min(width - 1, int(x * width / 4095)), min(height - 1, int(y * height / 4095)))
                  for x, y, touching in touches if touching]

        def near(shot, x, y, colour):
            return any(pixel(shot, x + dx, y + dy) == colour for dx in (-1, 0, 1) for dy in (-1, 0, 1)
                       if 0 <= x + dx < width and 0 <= y + dy < height)

        missing = [p for p in points[:-1] if not near(drawn, *p, VIEW_TRAIL)]
        check(not missing, f"no trail on the console at {missing} of the stroke's {len(points)} points")
        check(near(drawn, *points[-1], VIEW_LIFTED), f"no lifted contact's dot at {points[-1]}")
        mirrored = points[len(points) // 4]
        check(not near(drawn, width - 1 - mirrored[0], mirrored[1], VIEW_TRAIL), "a trail off the stroke")
        g.run("echo q >/run/answers; kill $(cat /run/holder.pid)")
        return (f"5 marks at their pixels on SDL's display {marks[0][3]!r} ({width}x{height}, kmsdrm); libinput matrix "
                f"within {largest:.4f} of the host's; the view's trail through all {len(points)} points of the stroke")
    finally:
        g.close()


# The touch feed beside the service: the package installed, its unit started by the README's
# rule on the adapter, and the simulator's touches each cued by the scenario, as a user touches
# a mark once it is named.
CONFIG = "/etc/elo-touch/elo-touch.conf"
FEED_USER = "feeduser"  # in the tty's group: may open the line, were it free, but not the feed


def contacts_of(touches):
    """Touches cut into contacts, each ending with its lift."""
    contacts = [[]]
    for touch in touches:
        contacts[-1].append(touch)
        if not touch[2]:
            contacts.append([])
    return [contact for contact in contacts if contact]


def sections_of(text):
    return dict(re.findall(r"^== (\S+)\n(.*?)(?=^== |\Z)", text, re.M | re.S))


def scenario_feed(files):
    rc, touches, _ = host_reference(files, "--gesture", "calibration-verify")
    check_equal(rc, 0, "calibration-verify: exit code on the host")
    contacts = contacts_of(touches)
    check_equal(len(contacts), 10, "the touches of calibration-verify on the host")
    g = Guest(files, "feed", usb=True)
    simulator = None
    try:
        install_package(g)
        g.must("setsid libinput debug-events >/run/libinput.log 2>&1 </dev/null & echo started")
        simulator = Simulator(files.sim, "--gesture", "calibration-verify", "--stay",
                              "--start-after-ack-ms", START_AFTER_ACK_MS, cued=True)
        g.plug("adapter", simulator.path)
        instance = start_service(g)
        unit = shlex.quote(f"elo-touch@{instance}.service")
        feed = f"/run/elo-touch/{instance}/feed"
        g.must(GUEST_LIB + f"wait_until 60 systemctl is-active --quiet {unit} && wait_until 60 test -S {shlex.quote(feed)}")
        tty = g.must("readlink -f /dev/serial/by-id/*").out.strip()
        check(re.fullmatch(r"/dev/ttyUSB\d+", tty) is not None, f"the adapter's tty: {tty!r}")
        by_id = f"/dev/serial/by-id/{ADAPTER_BY_ID}"
        # Far over what a socket's address holds: the feed must be made and found all the same.
        check(len(feed.encode()) > 108, f"the feed's path is only {len(feed.encode())} bytes: {feed}")

        # The socket as the unit makes it: 0600, the service's user's, in a 0700 directory of
        # that user's; the unit active, its address families AF_UNIX only, and no denial in
        # its journal.
        facts = sections_of(g.must(f"""
pid=$(systemctl show -p MainPID --value {unit})
echo "== pid"; echo "$pid"
echo "== uid"; awk '/^Uid:/ {{ print $2 }}' "/proc/$pid/status"
echo "== socket"; stat -c '%a %u %F' {shlex.quote(feed)}
echo "== directory"; stat -c '%a %u %F' {shlex.quote(os.path.dirname(feed))}
echo "== parent"; stat -c '%a %u' /run/elo-touch
echo "== families"; systemctl show -p RestrictAddressFamilies --value {unit}
echo "== restarts"; systemctl show -p NRestarts --value {unit}
echo "== journal"; journalctl -u {unit} --no-pager -o cat
""").out)
        main_pid = facts["pid"].strip()
        uid = facts["uid"].strip()
        check(main_pid not in ("", "0") and uid not in ("", "0"), f"the service's MainPID {main_pid!r}, uid {uid!r}")
        check_equal(facts["socket"].strip(), f"600 {uid} socket", "the feed's mode, owner and type")
        check_equal(facts["directory"].strip(), f"700 {uid} directory", "the feed's directory")
        check_equal(facts["families"].strip(), "AF_UNIX", "the unit's RestrictAddressFamilies")
        check_equal(facts["restarts"].strip(), "0", "the unit's restarts before the streams")
        denied = [line for line in facts["journal"].splitlines()
                  if re.search(r"denied|not permitted|not supported|Failed|cannot publish|elo-touch: .*feed", line, re.I)]
        check(not denied, f"the service's journal: {denied}")

        # A stream beside the service, through the busy line's fallback, and the calibration: both
        # read the feed at once; each of the five touches is cued once calibrate names its mark.
        calibrated = contacts[:5]
        count = sum(len(contact) for contact in calibrated)
        g.must(f"""
mkfifo /run/answers
setsid bash -c 'exec 3<>/run/answers; exec sleep 600' </dev/null >/dev/null 2>&1 &
echo $! >/run/answers.pid
setsid bash -c 'elo-touch --device {tty} --raw --json --count {count} >/run/stream.out 2>/run/stream.err; echo $? >/run/stream.rc' </dev/null &
setsid bash -c 'elo-touch --device {shlex.quote(by_id)} --raw --json --count {count} >/run/by-id.out 2>/run/by-id.err; echo $? >/run/by-id.rc' </dev/null &
setsid bash -c 'elo-touch calibrate --no-window --device {tty} --write-config {CONFIG} </run/answers >/run/cal.out 2>/run/cal.err; echo $? >/run/cal.rc' &
""")
        held = f"elo-touch: {tty} is held by elo-touch@{instance}.service"
        fallback = g.run(GUEST_LIB + f"wait_until 30 grep -qF {shlex.quote(held)} /run/stream.err")
        check(fallback.rc == 0, f"the stream beside the service did not find its feed: "
              + g.run("cat /run/stream.err /run/stream.rc").out)
        held_by_id = f"elo-touch: {by_id} is held by elo-touch@{instance}.service"
        fallback = g.run(GUEST_LIB + f"wait_until 30 grep -qF {shlex.quote(held_by_id)} /run/by-id.err")
        check(fallback.rc == 0, f"the stream on the by-id name beside the service did not find its feed: "
              + g.run("cat /run/by-id.err /run/by-id.rc").out)
        answer = "printf '\\n' >/run/answers"
        g.must(answer)  # begin
        for index in range(5):
            g.must(GUEST_LIB + f"wait_until 30 grep -q 'Point {index + 1} of 5' /run/cal.err")
            simulator.cue()
            g.must(GUEST_LIB + f"wait_until 30 at_least {index + 1} '  raw ' /run/cal.err")
            g.must(answer)  # keep
        ended = sections_of(g.must(GUEST_LIB + """
wait_until 30 test -s /run/cal.rc && wait_until 30 test -s /run/stream.rc && wait_until 30 test -s /run/by-id.rc
kill "$(cat /run/answers.pid)"
for name in cal stream by-id; do
    echo "== $name.rc"; cat /run/$name.rc; echo "== $name.out"; cat /run/$name.out; echo "== $name.err"; cat /run/$name.err
done
echo "== config"; cat """ + CONFIG).out)
        check_equal(ended["stream.rc"].strip(), "0", f"the stream's exit ({ended['stream.err']})")
        stream_lines = ended["stream.err"].splitlines()
        check_equal(stream_lines, [f"{held}; reading the touches it publishes at {feed}"], "the stream's stderr")
        check_equal(touches_of(ended["stream.out"]), [touch for contact in calibrated for touch in contact],
                    "the stream's touches through the feed, against the host's")
        check_equal(ended["by-id.rc"].strip(), "0", f"the by-id stream's exit ({ended['by-id.err']})")
        check_equal(ended["by-id.err"].splitlines(), [f"{held_by_id}; reading the touches it publishes at {feed}"],
                    "the by-id stream's stderr")
        check_equal(touches_of(ended["by-id.out"]), [touch for contact in calibrated for touch in contact],
                    "the by-id stream's touches through the feed, against the host's")
        check_equal(ended["cal.rc"].strip(), "0", f"calibrate's exit ({ended['cal.err']})")
        err = ended["cal.err"]
        check(f"{held}; reading the touches it publishes at {feed}" in err, f"calibrate's fallback line: {err}")
        check(f"elo-touch: the running elo-touch read {CONFIG} again" in err, f"calibrate's reload line: {err}")
        check("matrix = [" in ended["config"], f"the config written: {ended['config']}")
        marks = [(float(x), float(y)) for x, y in
                 re.findall(r"mark \(([\d.]+)% from the left, ([\d.]+)% from the top\)", err)]
        check_equal(len(marks), 5, "marks named by calibrate")

        # The service, the same process, read the config again; its next touches (one on each
        # mark) come out of libinput at the marks, where the first five were off by the skew.
        g.must(GUEST_LIB + f"wait_until 30 bash -c \"journalctl -u {unit} -o cat | grep -q 'read again'\"")
        # One touch at a time, each after the last one's lift, as a hand does: touches sent
        # back to back are one touch to the service's filters (a lift that short is a bounce).
        for index in range(len(marks)):
            simulator.cue()
            seen = g.run(GUEST_LIB + f"wait_until 30 at_least {len(marks) + index + 1} TOUCH_UP /run/libinput.log")
            check(seen.rc == 0, f"libinput did not see touch {index + 1} after the reload: "
                  + g.run(f"tail -n 20 /run/libinput.log; journalctl -u {unit} -o cat | tail -n 5").out)
        after = sections_of(g.must(f"""
echo "== pid"; systemctl show -p MainPID --value {unit}
echo "== state"; systemctl is-active {unit}
echo "== restarts"; systemctl show -p NRestarts --value {unit}
echo "== libinput"; cat /run/libinput.log
""").out)
        check_equal(after["pid"].strip(), main_pid, "the service's MainPID after the reload (a restart changes it)")
        check_equal(after["state"].strip(), "active", "the unit after the reload")
        check_equal(after["restarts"].strip(), "0", "the unit's restarts")
        with open(os.path.join(files.logs, "feed-libinput.log"), "w") as file:
            file.write(after["libinput"])
        strokes = touch_strokes(libinput_touches(after["libinput"]))
        check_equal(len(strokes), 10, "touches seen by libinput")
        check(all(point for stroke in strokes for point in stroke),
              f"a touch point libinput printed no position for (build/vm/run/feed-libinput.log): {strokes}")
        errors = []
        for stroke, mark in zip(strokes, marks + marks):
            at = (median([p[0] for p in stroke]), median([p[1] for p in stroke]))
            errors.append((max(abs(at[0] - mark[0]), abs(at[1] - mark[1])), at, mark))
        before = max(error for error, _, _ in errors[:5])
        check(before > 4 * CALIBRATION_TOLERANCE_PERCENT, f"the touches before the reload already at the marks: {errors[:5]}")
        for index, (error, at, mark) in enumerate(errors[5:]):
            check(error <= CALIBRATION_TOLERANCE_PERCENT,
                  f"after the reload, the touch at mark {index + 1} {mark} came out at {at} in libinput, {error:.3f} % off")
        worst = max(error for error, _, _ in errors[5:])

        # A user who may open the line but not the service's directory: the line that says sudo
        # reads the feed, then the busy line; an ordinary exit, no crash.
        # (Another user's processes are out of this one's sight: the holder goes unnamed.)
        hint = (f"elo-touch: {tty} is held by another program, which may publish its touches at {feed}, "
                "for root only: run this command with sudo to read them there")
        g.must(f"useradd -M -G elo-touch {FEED_USER}")
        for command in (f"--device {tty} --raw --count 1", f"calibrate --no-window --device {tty}"):
            user = g.run(f"runuser -u {FEED_USER} -- elo-touch {command} </dev/null")
            # (The config's warning on the skewed screen's matrix may come first.)
            lines = [line for line in user.err.splitlines() if not line.startswith("elo-touch: warning: ")]
            check_equal(user.rc, 3, f"`{command}` as {FEED_USER}: the exit ({user.err!r})")
            check(lines and lines[0] == hint, f"`{command}` as {FEED_USER}: the first line {lines[:1]}, not {hint!r}")
            check(len(lines) == 2 and "(another program holds it)" in lines[1], f"`{command}` as {FEED_USER}: {lines}")
        check_equal(g.must(f"systemctl show -p MainPID --value {unit}").out.strip(), main_pid, "the service's MainPID at the end")
        return (f"feed path {len(feed.encode())} bytes; before the reload {before:.2f} % off the marks, after it {worst:.3f} % (tolerance "
                f"{CALIBRATION_TOLERANCE_PERCENT} %); MainPID {main_pid} throughout; guest up in {g.boot_seconds:.1f} s")
    finally:
        if simulator:
            simulator.stop()
        g.close()


# A freshly plugged adapter's tty starts in the kernel's default settings (canonical, echo on).
# The controller reports flat out from its last acknowledge on, so its reports are on the line
# while the driver closes and reopens the port after the handshake: a line that is not raw at
# every moment echoes them back. On each plug the simulator keeps every byte it received.
LINE_PLUGS = 18
HANDSHAKE_LETTERS = set("aRME")  # acknowledge request, reset, mode, emulate


def handshake_commands(received):
    """The commands in `received` when it is whole packets of the handshake and nothing else
    (each of 10 bytes: the lead byte 'U', a body that begins with the command's letter, and its
    checksum), the last the emulate command; otherwise None. An echo of a report, in cooked
    form or raw, is no such packet."""
    if not received or len(received) % 10:
        return None
    letters = ""
    for at in range(0, len(received), 10):
        packet = received[at:at + 10]
        if packet[0] != 0x55 or packet[9] != (0xFF + sum(packet[1:9])) & 0xFF or chr(packet[1]) not in HANDSHAKE_LETTERS:
            return None
        letters += chr(packet[1])
    return letters if letters.startswith("aR") and letters.endswith("E") else None


def scenario_line(files):
    # At the line's 9600 baud from the acknowledge on: reports sent flat out all reach the
    # adapter while the port is closed, and its receive buffer is purged at the open.
    arguments = ["--gesture", "circle"]
    rc, touches, _ = host_reference(files, "--gesture", "circle")
    check_equal(rc, 0, "circle: exit code on the host")
    g = Guest(files, "line", usb=True)
    work = tempfile.mkdtemp(prefix="elo-vm-line-")
    try:
        handshakes = set()
        for plug in range(1, LINE_PLUGS + 1):
            received_path = os.path.join(work, f"received-{plug}")
            simulator = Simulator(files.sim, *arguments, "--start-after-ack-ms", "0", "--stay",
                                  "--received-to", received_path)
            try:
                g.plug("adapter", simulator.path)
                result = g.run(GUEST_LIB + f"""
wait_until 20 test -c /dev/ttyUSB0
echo "== before"; stty -F /dev/ttyUSB0 -a
timeout 60 {TOOL} --device /dev/ttyUSB0 --json --raw >/run/tool.out 2>/run/tool.err & pid=$!
# The circle's lift is its last report: the controller says nothing more once it is in.
wait_until 30 grep -q '"touching":false' /run/tool.out
kill -TERM "$pid"; wait "$pid"; rc=$?
echo "== touches"; cat /run/tool.out
echo "== rc"; echo "$rc"
echo "== err"; cat /run/tool.err
echo "== after"; stty -F /dev/ttyUSB0 -a
""")
                # Whatever the guest sent has left QEMU once the adapter is gone.
                g.unplug("adapter")
            finally:
                simulator.stop()
            what = f"plug {plug} of {LINE_PLUGS}"
            check(result.rc == 0, f"{what}: {result}")
            parts = sections_of(result.out)
            before = parts["before"].split()
            check("icanon" in before and "echo" in before,
                  f"{what}: the fresh tty not in the kernel's default settings: {parts['before']}")
            with open(received_path, "rb") as file:
                received = file.read()
            commands = handshake_commands(received)
            check(commands is not None,
                  f"{what}: the controller received {len(received)} bytes, not the handshake's commands alone: "
                  f"{received[:160].hex(' ')}")
            check_equal(parts["after"], parts["before"], f"{what}: the tty's settings after the tool")
            got = touches_of(parts["touches"])
            check_equal(parts["rc"].strip(), "0", f"{what}: the tool's exit ({parts['err']}; {len(got)} touches: {got})")
            # Reports sent while the port was closed are gone (the adapter's receive buffer is
            # purged at the open): the touches are the end of the host's, from where the line was open.
            check(got and touches[len(touches) - len(got):] == got,
                  f"{what}: the guest's touches {got} are not the end of the host's {touches}")
            handshakes.add(received)
        check_equal(len(handshakes), 1, "the handshake's bytes, the same on every plug")
        return (f"{LINE_PLUGS} plugs, each from the kernel's default settings: the controller received the "
                f"handshake ({', '.join(commands)}: {len(received)} bytes) and nothing else; the tty's settings "
                f"the same after the tool")
    finally:
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        os.rmdir(work)
        g.close()


def scan_ports(g):
    """elo-touch scan --json in the guest: each port's verdict by its device, and the report."""
    result = g.run("elo-touch scan --json")
    check(result.rc in (0, 1), f"scan failed: {result}")
    report = json.loads(result.out)
    return {port["device"]: port for port in report["ports"]}, report


def service_of(device):
    """The unit of elo-touch's service on `device`: its path under /dev, escaped as systemd does."""
    instance = subprocess.run(["systemd-escape", "--path", os.path.relpath(device, "/dev")],
                              capture_output=True, text=True, check=True).stdout.strip()
    return f"elo-touch@{instance}.service"


def scenario_setup(files):
    """scan over two adapters (a controller behind one, a silent line behind the other) and the
    16550 with a controller; setup without a port asks which while two answer, sets up the
    adapter's once the 16550 is silent, its service starts and libinput sees the touches; setup
    again changes nothing; setup --remove stops the service. Then controllers on both adapters:
    two services, and libinput lists two touchscreens, each named with its port."""
    rc, touches, _ = host_reference(files, "--gesture", "stroke")
    check_equal(rc, 0, "stroke: exit code on the host")
    g = Guest(files, "setup", uart=True, usb=True)
    simulators = []

    def simulator(*arguments):
        simulators.append(Simulator(files.sim, *arguments))
        return simulators[-1]

    try:
        install_package(g)
        g.must("setsid libinput debug-events >/run/libinput.log 2>&1 </dev/null & echo started")
        controller_serial, silent_serial = "ELOSETUP1", "ELOSETUP2"
        g.plug("controller", simulator("--gesture", "stroke", "--stay", "--start-after-ack-ms",
                                       START_AFTER_ACK_MS).path, port="1", serial=controller_serial)
        g.plug("silent", simulator("--fault", "no-reply", "--stay").path, port="2", serial=silent_serial)
        g.connect_uart(simulator("--gesture", "tap", "--stay").path)
        g.must(GUEST_LIB + "wait_until 30 bash -c '[ \"$(ls /dev/serial/by-id/ 2>/dev/null | wc -l)\" -ge 2 ]'")
        controller = f"/dev/serial/by-id/{by_id_name(controller_serial)}"
        silent = f"/dev/serial/by-id/{by_id_name(silent_serial)}"

        begun = time.monotonic()
        ports, report = scan_ports(g)
        scan_seconds = time.monotonic() - begun
        by_link = {link: port for port in ports.values() for link in port["by_id"]}
        check(controller in by_link and silent in by_link, f"scan lists the adapters: {report}")
        check_equal(by_link[controller]["answer"], "controller", "scan: the adapter with the controller")
        check_equal(by_link[silent]["answer"], "silent", "scan: the adapter with the silent line")
        check_equal(ports.get("/dev/ttyS1", {}).get("answer"), "controller", f"scan: the 16550 ({report})")
        check_equal(by_link[controller]["driver"], "ftdi_sio", "the adapter's driver")
        check(not any(name in ports for name in ("/dev/ttyS2", "/dev/ttyS3")), f"ttyS ports without a UART listed: {report}")
        check_equal(sorted(report["controllers"]), sorted([controller, "/dev/ttyS1"]), "scan: the controllers")

        asked = g.run("elo-touch setup")
        check(asked.rc == 2 and controller in asked.err and "/dev/ttyS1" in asked.err,
              f"setup with two controllers answering does not ask which: {asked}")
        g.connect_uart(simulator("--fault", "no-reply", "--stay").path)

        done = g.run("elo-touch setup", timeout=180)
        check(done.rc == 0, f"setup failed: {done}")
        unit = service_of(controller)
        check_equal(done.out.strip().splitlines()[-1],
                    f"setup: {unit} is active and the controller answers through its feed; next: elo-touch calibrate "
                    f"--device {controller}", "setup's last line")
        g.must(GUEST_LIB + "wait_until 60 at_least 1 TOUCH_UP /run/libinput.log")
        sessions = libinput_sessions(g.must("cat /run/libinput.log").out, DEVICE_NAME)
        check_equal(len(sessions), 1, "touchscreens added")
        check_filtered_stroke(libinput_touches("\n".join(sessions[0])), touches, "after setup")

        again = g.run("elo-touch setup", timeout=60)
        check(again.rc == 0 and "nothing to change" in again.out, f"a second setup: {again}")
        removed = g.run(f"elo-touch setup --remove {controller}", timeout=60)
        check(removed.rc == 0, f"setup --remove: {removed}")
        g.must(GUEST_LIB + f"wait_until 60 inactive '{unit}'")
        check_equal(g.run("ls /etc/udev/rules.d/ | grep -c elo-touch").out.strip(), "0", "rules left after --remove")

        # Controllers on both adapters: two rules, two services, two touchscreens by their ports.
        g.unplug("controller")
        g.unplug("silent")
        g.must(GUEST_LIB + "wait_until 30 bash -c '[ -z \"$(ls /dev/serial/by-id/ 2>/dev/null)\" ]'")
        g.plug("first", simulator("--gesture", "tap", "--stay", "--start-after-ack-ms", START_AFTER_ACK_MS).path,
               port="1", serial=controller_serial)
        g.plug("second", simulator("--gesture", "tap", "--stay", "--start-after-ack-ms", START_AFTER_ACK_MS).path,
               port="2", serial=silent_serial)
        g.must(GUEST_LIB + "wait_until 30 bash -c '[ \"$(ls /dev/serial/by-id/ 2>/dev/null | wc -l)\" -ge 2 ]'")
        units = []
        for device in (controller, silent):
            both = g.run(f"elo-touch setup {device}", timeout=180)
            check(both.rc == 0, f"setup {device} beside the other: {both}")
            units.append(service_of(device))
        g.must(GUEST_LIB + " && ".join(f"wait_until 60 systemctl is-active --quiet '{unit}'" for unit in units))
        names = [touchscreen_name(device) for device in (controller, silent)]
        check(names[0] != names[1], f"the two touchscreens' names are the same: {names}")
        listing = g.must(GUEST_LIB + "wait_until 30 bash -c '[ \"$(libinput list-devices | grep -c \"^Device:.*EloTouch\")\" -ge 2 ]'"
                         " && libinput list-devices").out
        for name in names:
            block = list_devices_block(listing, name)
            check(block is not None and block["Capabilities"] == "touch", f"libinput does not list {name}:\n{listing}")
        return (f"guest up in {g.boot_seconds:.1f} s; scan of {len(ports)} ports {scan_seconds:.2f} s "
                f"(the tool's own count: {report['seconds']} s); two touchscreens: {names}")
    finally:
        for sim in simulators:
            sim.stop()
        g.close()


SCENARIOS = {
    "uart": scenario_uart,
    "line": scenario_line,
    "uinput": scenario_uinput,
    "calibration": scenario_calibration,
    "package": scenario_package,
    "reconnect": scenario_reconnect,
    "kms": scenario_kms,
    "feed": scenario_feed,
    "setup": scenario_setup,
}
NAMES = list(SCENARIOS)


def run(name, files):
    return SCENARIOS[name](files)
