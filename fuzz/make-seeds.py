#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/.

Each seed is a case worth starting from: the usual stream, a report across
the ring's wrap, a run longer than the ring, a handshake that passes, one that
fails at each step. The input formats are described at the top of each target.
Run it again after changing a format: `fuzz/make-seeds.py`.
"""
import pathlib
import struct

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"


def packet(body):
    body = bytes(body)
    assert len(body) == 8
    return b"\x55" + body + bytes([(0xFF + sum(body)) & 0xFF])


def reply(letter, rest=b"\x00" * 7):
    return packet(bytes([ord(letter)]) + rest)


def report(status, x, raw_y):
    return packet(bytes([ord("T"), status]) + struct.pack("<HH", x, raw_y) + b"\x00\x00")


# The touch path: steps of a step byte and its arguments.
def run(data):
    assert len(data) < 256
    return b"\x00" + bytes([len(data)]) + data


def long_run(data):
    return b"\x01" + struct.pack("<H", len(data)) + data


def flood(extra, pattern):
    return b"\x02" + struct.pack("<HB", extra, len(pattern)) + pattern


def raw_count(count, null=False):
    """A count of 0 or less is followed by the byte that chooses a null buffer."""
    flag = (b"\x01" if null else b"\x00") if count <= 0 else b""
    return b"\x03" + struct.pack("<i", count) + flag


def move_ring(index):
    return b"\x04" + struct.pack("<H", index)


def host_arg(value):
    return b"\x05" + struct.pack("<I", value)


NOISE = bytes([1, 2, ord("U"), 3, ord("T"), 0x54, 0x00, 0xFF, 0x41])
R1 = report(0x00, 42, 0x0F00)
R2 = report(0x04, 0xFFFF, 0x1001)
R3 = report(0xFB, 9, 0x0000)

TOUCH_PATH = {
    "one_report": run(R1),
    "split_4_5_1": run(R1[:4]) + run(R1[4:9]) + run(R1[9:]),
    "noise_then_report": run(bytes([1, 2, ord("U"), 3]) + R1),
    "reply_then_report": run(reply("A") + R2),
    "three_reports_then_ut": run(R1 + R2 + R3 + b"UT\x00"),
    "nine_noise_then_one": run(NOISE) + run(b"\x07"),
    "wrap_four_before_end": move_ring(8188) + run(R1),
    "wrap_at_last_byte": move_ring(8191) + run(b"\x01" + R2),
    "held_bytes_across_wrap": run(R1[:6]) + move_ring(8190) + run(R1[6:] + R3),
    "held_bytes_across_wrap_long_call": run(R1[:6]) + move_ring(8185) + run(R1[6:] + NOISE + R3 + R2),
    "flood_of_reports": flood(20, NOISE[:7] + R1),
    "ring_full_but_two": long_run(bytes(8190) + R1) + run(report(0x00, 9, 0)),
    "negative_and_zero_counts": raw_count(-5, False) + raw_count(0, True) + raw_count(-(2**31), True) + run(R1),
    "count_past_the_input": raw_count(1000) + R1,
    "host_argument": host_arg(0xDEADBEEF) + run(R1 + R2),
}

# The handshake: a settings byte, then the read script; 0xFE is a failed read,
# 0xFD takes the next byte as it is.
FAIL = b"\xfe"


def line(data):
    out = bytearray()
    for byte in data:
        if byte in (0xFD, 0xFE):
            out.append(0xFD)
        out.append(byte)
    return bytes(out)


ACK = reply("A")
HANDSHAKE = {
    "all_acknowledged": b"\x00" + line(ACK * 4),
    "port_open_writes_fail_count_zero": b"\x07" + line(ACK * 4),
    "first_reply_letter_b": b"\x00" + line(reply("B")),
    "silent_line": b"\x00",
    "nine_failures_after_reset": b"\x00" + line(ACK) + FAIL * 9 + line(ACK * 3),
    "ten_failures_after_reset": b"\x00" + line(ACK) + FAIL * 10,
    "any_letter_after_reset": b"\x00" + line(ACK + reply("X") + ACK * 2),
    "mode_not_acknowledged": b"\x00" + line(ACK * 2 + reply("Q")),
    "emulate_not_acknowledged": b"\x00" + line(ACK * 3 + reply("N")),
    "acknowledge_with_ff_parameters": b"\x00" + line(reply("A", b"\xff" * 7) * 4),
    "noise_499_then_reply": b"\x00" + line(b"\x00" * 499 + ACK * 4),
    "bad_checksum_then_reply": b"\x00" + line(ACK[:9] + b"\x55" + ACK * 4),
    "lead_bytes_only": b"\x00" + line(b"\x55" * 600),
    "failure_inside_a_packet": b"\x00" + line(ACK[:5]) + FAIL,
}


# The line settings text of port control code 0: the input is the text.
LINE_SETTINGS = {
    "standard": b"8N1,9600",
    "fast": b"8N1,115200",
    "zero": b"8N1,0",
    "negative": b"8N1,-5",
    "largest": b"8N1,2147483647",
    "smallest": b"8N1,-2147483648",
    "past_the_largest": b"8N1,2147483648",
    "plus_sign": b"8N1,+9600",
    "leading_zero": b"8N1,09600",
    "minus_zero": b"8N1,-0",
    "blank_inside": b"8N1, 9600",
    "other_frame": b"7E1,9600",
    "nothing_after_comma": b"8N1,",
    "trailing_zero_byte": b"8N1,9600\x00",
}


# Recordings: an 8-byte header, then runs of u64 microseconds, u32 count, bytes.
def recording(runs, header=b"ELOREC\x01\x00"):
    out = bytearray(header)
    for micros, data in runs:
        out += struct.pack("<QI", micros, len(data)) + data
    return bytes(out)


RECORDING = {
    "header_only": recording([]),
    "two_runs": recording([(0, R1[:4]), (1250, R1[4:] + R2)]),
    "same_time_twice": recording([(7, b"\x01"), (7, R3)]),
    "bad_magic": recording([(0, R1)], header=b"ELOREX\x01\x00"),
    "other_version": recording([(0, R1)], header=b"ELOREC\x02\x00"),
    "time_goes_back": recording([(10, R1), (9, R2)]),
    "empty_run": recording([(0, b"")]),
    "truncated_run": recording([(0, R1)])[:-3],
    "truncated_run_header": recording([(0, R1)]) + b"\x00" * 5,
    "longest_run_claimed": recording([]) + struct.pack("<QI", 0, 65537) + R1,
}


# The touch filters: the settings, the end of the stream, then events of a step, a flags byte
# and x, y.
def filter_settings(on, spike=(300, 20), lift=(40, 20, 150), debounce=(40, 0), smoothing=(20, 25, 40)):
    return (bytes([on]) + struct.pack("<HB", *spike) + struct.pack("<BBH", *lift) + bytes(debounce)
            + bytes(smoothing))


def touch(step, touching, x, y):
    return struct.pack("<BBHH", step, 1 if touching else 0, x, y)


def resting_tap(x, y, reports, jitter=(0, 3, -2, 4, -4, 1)):
    events = touch(104, True, x, y)
    for i in range(reports):
        d = jitter[i % len(jitter)]
        events += touch(104, True, x + d, y - d)
    return events + touch(104, False, x, y)


DEFAULTS = 0x10
ALL_ON = 0x0F
TAP = resting_tap(1000, 1000, 8)
SPIKE = touch(104, True, 2000, 2000) + touch(104, True, 2003, 2000) + touch(104, True, 4000, 100) \
    + touch(104, True, 2004, 2001) + touch(104, False, 2004, 2001)
BOUNCE = touch(104, True, 500, 3000) + touch(104, False, 500, 3000) + touch(150, True, 502, 3001) \
    + touch(104, True, 503, 3001) + touch(104, False, 503, 3001)
SLIDE = resting_tap(3000, 500, 6)[:-6] + touch(104, True, 3035, 500) + touch(104, True, 3070, 500) \
    + touch(104, True, 3105, 500) + touch(104, False, 3105, 500)
STROKE = b"".join(touch(104, True, 256 + 115 * i, 512 + 99 * i) for i in range(32)) + touch(104, False, 3821, 3581)

TOUCH_FILTER = {
    "every_filter_off": filter_settings(0) + b"\x00" + TAP + SPIKE,
    "defaults_tap": filter_settings(DEFAULTS) + b"\x10" + TAP,
    "defaults_spike": filter_settings(DEFAULTS) + b"\x00" + SPIKE,
    "defaults_bounce": filter_settings(DEFAULTS) + b"\x00" + BOUNCE,
    "defaults_slide_before_lift": filter_settings(DEFAULTS) + b"\x00" + SLIDE,
    "defaults_stroke": filter_settings(DEFAULTS) + b"\x00" + STROKE,
    "all_on_ends_touching": filter_settings(ALL_ON, debounce=(30, 50)) + b"\x05" + TAP[:-6],
    "shortest_contact_dropped": filter_settings(0x04, debounce=(0, 200)) + b"\x00" + TAP + BOUNCE,
    "same_time_reports": filter_settings(ALL_ON) + b"\x00" + touch(0, True, 0, 0) + touch(0, True, 4095, 4095)
    + touch(0, False, 4095, 0),
}


# The feed's reader: a byte choosing how the bytes after the header are cut into runs, then what
# the socket sends: the header, then the controller's bytes.
def feed(header_lines, after=b"", cut=0):
    return bytes([cut]) + b"elo-touch feed 1\n" + b"".join(line + b"\n" for line in header_lines) + b"\n" + after


FEED_READER = {
    "service_header_then_reports": feed([b"device /dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge"
                                         b"_Controller_0001-if00-port0", b"config /etc/elo-touch/elo-touch.conf"],
                                        R1 + R2 + R3, cut=3),
    "header_only": feed([]),
    "refused_full": feed([b"refused the feed is full (16 readers)"], R1),
    "unknown_names_then_report_cut": feed([b"started 2026-12-31", b"device /dev/ttyUSB0"], NOISE + R1 + R2, cut=60),
    "empty_line_inside_bytes": feed([b"device /dev/ttyUSB0"], b"\n\n" + R1),
    "other_version": b"\x00elo-touch feed 2\n\n" + R1,
    "magic_cut_short": b"\x00elo-touch fe",
    "crlf_lines": b"\x00elo-touch feed 1\r\n\r\n" + R1,
    "control_byte_in_value": feed([b"device /dev/\ttty"], R1),
    "name_without_value": feed([b"device"], R1),
    "no_end_within_limit": b"\x00elo-touch feed 1\nnote " + b"x" * 1100,
    "at_the_limit": b"\x00elo-touch feed 1\nnote " + b"x" * (1024 - 24) + b"\n\n" + R1,
    "http_reply": b"\x00HTTP/1.1 200 OK\r\n\r\n",
}


# The config file: the input is the text of the file.
CONFIG = {
    "empty": b"",
    "every_key": b'device = "/dev/serial/by-id/usb-FTDI_USB_Serial-if00-port0"\n'
    b'module = "/usr/lib/elo-touch/elo_touch.so"\nread-timeout-ms = 200\njson = false\nuinput = true\n'
    b"swap-xy = true\ninvert-x = false\ninvert-y = true\nraw = false\n\n[filters]\nbounce-ms = 40\n\n"
    b"[calibration]\nmatrix = [1, 0, 0, 0, 1, 0]\n",
    "as_calibrate_writes": b"# elo-touch configuration; the command line overrides every key.\nswap-xy = true\n\n"
    b"[calibration]\n# x' = m1 x + m2 y + m3, y' = m4 x + m5 y + m6, in controller units (0..4095),\n"
    b"# Fitted from 5 points: residual RMS 0.4, max 0.7 controller units.\n"
    b"matrix = [1.0231, -0.0004, -37.5, 0.0012, 0.9871, 21.25]\n",
    "no_calibration_table": b"raw = true\ninvert-x = true\n",
    "matrix_misses_corners": b"[calibration]\nmatrix = [1, 0, 1024, 0, 1, 0]\n",
    "matrix_collapses": b"[calibration]\nmatrix = [0, 0, 0, 0, 0, 0]\n",
    "matrix_not_finite": b"[calibration]\nmatrix = [nan, 0, 0, 0, inf, 0]\n",
    "matrix_five_numbers": b"[calibration]\nmatrix = [1, 0, 0, 0, 1]\n",
    "unknown_key": b"uinput = true\ninvert = true\n",
    "wrong_type": b'read-timeout-ms = "200"\n',
    "timeout_out_of_range": b"read-timeout-ms = 60001\n",
    "broken_table_header": b"[calibration\nmatrix = [1, 0, 0, 0, 1, 0]\n",
    "dotted_calibration_key": b"calibration.matrix = [1, 0, 0, 0, 1, 0]\n",
    "inline_tables": b'filters = { bounce-ms = 60 }\ncalibration = { matrix = [1, 0, 0, 0, 1, 0] }\n',
    "key_over_two_lines": b"[calibration]\nmatrix = [\n  1, 0, 0,\n  0, 1, 0,\n]\n",
    "quoted_keys_and_comments": b'"swap-xy" = false # kept\n\'device\' = \'/dev/ttyS0\'\n# end\n',
    "escapes_and_unicode": b'device = "/dev/tty\\u00e9\\t\\"x\\""\n',
    "crlf_lines": b"swap-xy = true\r\n[calibration]\r\nmatrix = [1, 0, 0, 0, 1, 0]\r\n",
    "zero_byte": b"swap-xy = true\x00\n",
    "with_correction": b"[calibration]\nmatrix = [1, 0, 0, 0, 1, 0]\n"
    b"correction-x = [[0, 3.5, 0, -12, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, 0]]\n"
    b"correction-y = [[0, 0, 0, 0, 0], [2, 0, 0, 0, 0], [0, 0, 0, 0, 0], [-9, 0, 0, 0, 0], [0, 0, 0, 0, 0]]\n",
    "correction_without_its_pair": b"[calibration]\nmatrix = [1, 0, 0, 0, 1, 0]\n"
    b"correction-x = [[0, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0]]\n",
}


def write(target, seeds):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in seeds.items():
        (folder / name).write_bytes(data)


write("fuzz_touch_path", TOUCH_PATH)
write("fuzz_handshake", HANDSHAKE)
write("fuzz_line_settings", LINE_SETTINGS)
write("fuzz_recording", RECORDING)
write("fuzz_touch_filter", TOUCH_FILTER)
write("fuzz_feed_reader", FEED_READER)
write("fuzz_config", CONFIG)
