"""The host's end of the machine tests: the guest under QEMU, its agent and
its monitor, and the controller simulator that sits behind the guest's serial
lines.

A guest boots Debian's kernel and the root file system that build-guest.sh
made, with every write going to a throw-away overlay (-snapshot), so each
scenario starts from the same disk. A second, read-only disk (the payload)
carries what the build produced: the tool, the module, the package and the
test programs. The guest's agent (guest/elo-vm-agent) runs the scripts sent to
it over a virtio port and answers with their exit codes and output.
"""

import base64
import json
import os
import select
import socket
import struct
import subprocess
import tempfile
import time
import zlib


# The adapter's serial number: 120 characters, of characters udev keeps as they are in the by-id
# name, the longest whose service starts. Its by-id name is 156 bytes (a CP2102's is 71), the
# service's unit name, elo-touch@<instance>.service, 199 bytes, and the feed at
# /run/elo-touch/<instance>/feed 201, far over the 107 a socket's address holds. systemd names the
# unit's private /tmp directory systemd-private-<id>-<unit>-XXXXXX, 56 bytes more than the unit's
# name, in the 255 of a file name: with 121 characters the unit does not start ("Failed to run
# 'start' task: File name too long").
ADAPTER_SERIAL = ("ELO" + "A1B2C3" * 21)[:120]
# The most a USB string descriptor holds, 126 characters: its by-id name (162 bytes) makes an
# instance of 187, too long for a unit, so the README's rule for a long name gives it one of its own.
LONGEST_SERIAL = ("ELO" + "A1B2C3" * 21)[:126]


def by_id_name(serial):
    """The /dev/serial/by-id name udev gives QEMU's USB-serial adapter with that serial number."""
    return f"usb-QEMU_QEMU_USB_SERIAL_{serial}-if00-port0"


ADAPTER_BY_ID = by_id_name(ADAPTER_SERIAL)


class Failure(Exception):
    """A scenario's expectation that did not hold."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def check_equal(actual, expected, what):
    if actual != expected:
        raise Failure(f"{what}: expected {expected!r}, got {actual!r}")


class Result:
    def __init__(self, rc, out, err):
        self.rc = rc
        self.out = out
        self.err = err

    def __repr__(self):
        return f"Result(rc={self.rc}, out={self.out[-2000:]!r}, err={self.err[-2000:]!r})"


class Simulator:
    """elo-sim on the host: its pseudo-terminal is the far end of a guest line.
    With `cued`, each touch waits for cue() (elo-sim --touch-on-line)."""

    def __init__(self, binary, *arguments, cued=False):
        self.process = subprocess.Popen(
            [binary, *arguments, *(["--touch-on-line"] if cued else [])], stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, stdin=subprocess.PIPE if cued else None, text=True
        )
        ready, _, _ = select.select([self.process.stdout], [], [], 10)
        line = self.process.stdout.readline().strip() if ready else ""
        if not line.startswith("/dev/"):
            self.process.kill()
            raise Failure(f"elo-sim {' '.join(arguments)} printed no device path ({line!r})")
        self.path = line

    def cue(self):
        """Lets the next touch begin, as a user who has read the mark."""
        self.process.stdin.write("\n")
        self.process.stdin.flush()

    def running(self):
        return self.process.poll() is None

    def stop(self):
        if self.running():
            self.process.terminate()
        try:
            return self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.process.wait()


class Guest:
    """One boot of the guest. `uart` gives it a second 16550 (ttyS1), `usb`
    an xHCI controller for USB-serial adapters, `screen` a standard VGA
    (bochs-drm in the guest's kernel) whose mode is that width and height;
    `adapter_serial` is the serial number of every adapter it plugs."""

    def __init__(self, files, name, uart=False, usb=False, memory_mb=1024, screen=None,
                 adapter_serial=ADAPTER_SERIAL):
        self.files = files
        self.adapter_serial = adapter_serial
        self.name = name
        self.work = tempfile.mkdtemp(prefix=f"elo-vm-{name}-")
        self.console = os.path.join(files.logs, f"{name}-console.log")
        self.agent_path = os.path.join(self.work, "agent")
        self.qmp_path = os.path.join(self.work, "qmp")
        self.buffer = b""
        self.answers = {}
        self.next_id = 1
        self.events = []
        self.boot_seconds = None
        self.guest_uptime_at_ready = None

        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(self.agent_path)
        listener.listen(1)
        command = [
            "qemu-system-x86_64",
            "-accel", files.accel,
            "-m", str(memory_mb),
            "-smp", "2",
            "-nodefaults",
            "-display", "none",
            "-no-reboot",
            "-kernel", files.kernel,
            "-initrd", files.initrd,
            "-append", "console=ttyS0 root=/dev/vda rw quiet panic=-1 systemd.show_status=0",
            "-drive", f"file={files.root},format=raw,if=virtio,snapshot=on",
            "-drive", f"file={files.payload},format=raw,if=virtio,readonly=on",
            "-chardev", f"file,id=console,path={self.console}",
            "-serial", "chardev:console",
            "-device", "virtio-serial-pci",
            "-chardev", f"socket,id=agent,path={self.agent_path}",
            "-device", "virtserialport,chardev=agent,name=org.elo.agent",
            "-qmp", f"unix:{self.qmp_path},server=on,wait=off",
        ]
        if uart:
            # ttyS1: its backend is set to a simulator's terminal by connect_uart().
            command += ["-chardev", "null,id=uart", "-serial", "chardev:uart"]
        if usb:
            command += ["-device", "qemu-xhci,id=xhci"]
        if screen:
            # Its EDID offers the one mode; QMP's screendump reads back what it shows.
            command += ["-device", f"VGA,edid=on,xres={screen[0]},yres={screen[1]}"]
        started = time.monotonic()
        self.qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        listener.settimeout(30)
        try:
            self.agent, _ = listener.accept()
        except socket.timeout:
            self.close()
            raise Failure(f"QEMU did not connect the agent's port: {self.qemu_output()}")
        finally:
            listener.close()
        ready = self._line(files.boot_timeout)
        check(ready is not None and ready.startswith("READY"),
              f"the guest's agent did not come up within {files.boot_timeout} s "
              f"(console: {self.console})")
        self.boot_seconds = time.monotonic() - started
        self.guest_uptime_at_ready = float(ready.split()[1])
        self.qmp_socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.qmp_socket.connect(self.qmp_path)
        self.qmp_buffer = b""
        self._qmp_message(30)  # the greeting
        self.qmp("qmp_capabilities")

    def qemu_output(self):
        if self.qemu.poll() is None:
            return "(still running)"
        return self.qemu.stdout.read().decode(errors="replace")

    def _line(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.agent], [], [], left)
            if not ready:
                return None
            chunk = self.agent.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode()

    def begin(self, script):
        """Starts `script` (bash) in the guest; returns its id for finish()."""
        command_id = str(self.next_id)
        self.next_id += 1
        encoded = base64.b64encode(script.encode()).decode()
        self.agent.sendall(f"{command_id} {encoded}\n".encode())
        return command_id

    def finish(self, command_id, timeout=120):
        deadline = time.monotonic() + timeout
        while command_id not in self.answers:
            line = self._line(max(0.0, deadline - time.monotonic()))
            if line is None:
                raise Failure(f"the guest's command {command_id} did not end within {timeout} s")
            fields = line.split(" ")
            if fields[0] == "DONE" and len(fields) >= 3:
                out = base64.b64decode(fields[3]).decode(errors="replace") if len(fields) > 3 else ""
                err = base64.b64decode(fields[4]).decode(errors="replace") if len(fields) > 4 else ""
                self.answers[fields[1]] = Result(int(fields[2]), out, err)
        return self.answers.pop(command_id)

    def run(self, script, timeout=120):
        return self.finish(self.begin(script), timeout)

    def must(self, script, timeout=120):
        """Runs `script` and fails the scenario unless it exits 0."""
        result = self.run(script, timeout)
        check(result.rc == 0, f"in the guest, `{script.strip()[:200]}` failed: {result}")
        return result

    def qmp(self, execute, **arguments):
        message = {"execute": execute}
        if arguments:
            message["arguments"] = arguments
        self.qmp_socket.sendall((json.dumps(message) + "\n").encode())
        while True:
            reply = self._qmp_message(60)
            if reply is None:
                raise Failure(f"QMP {execute}: no reply")
            if "return" in reply:
                return reply["return"]
            if "error" in reply:
                raise Failure(f"QMP {execute} {arguments}: {reply['error']}")
            if "event" in reply:
                self.events.append(reply)

    def wait_event(self, name, timeout=30, **data):
        """Waits for the monitor's event `name` whose data holds `data`."""
        deadline = time.monotonic() + timeout
        while True:
            for index, event in enumerate(self.events):
                if event["event"] == name and all(event.get("data", {}).get(k) == v for k, v in data.items()):
                    del self.events[index]
                    return event
            message = self._qmp_message(max(0.0, deadline - time.monotonic()))
            if message is None:
                raise Failure(f"no QMP event {name} {data} within {timeout} s")
            self.events.append(message)

    def _qmp_message(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.qmp_buffer:
            ready, _, _ = select.select([self.qmp_socket], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                return None
            chunk = self.qmp_socket.recv(65536)
            if not chunk:
                return None
            self.qmp_buffer += chunk
        line, self.qmp_buffer = self.qmp_buffer.split(b"\n", 1)
        return json.loads(line)

    def connect_uart(self, path):
        """Puts the terminal at `path` behind the guest's ttyS1."""
        self.qmp("chardev-change", id="uart", backend={"type": "serial", "data": {"device": path}})

    def plug(self, adapter, path, port="1", serial=None):
        """Plugs a USB-serial adapter, `adapter` by name, whose line is the terminal at `path`, into
        the USB port `port`, with the guest's serial number unless `serial` names another."""
        self.qmp("chardev-add", id=f"{adapter}-line", backend={"type": "serial", "data": {"device": path}})
        # One port and one serial number, as one real adapter in one socket:
        # its /dev/serial/by-id name stays the same from plug to plug.
        self.qmp("device_add", driver="usb-serial", chardev=f"{adapter}-line", id=adapter,
                 bus="xhci.0", port=port, serial=serial or self.adapter_serial)

    def screendump(self, path):
        """What the guest's display shows now, as a PPM file at `path`: (width, height, rows of RGB bytes)."""
        self.qmp("screendump", filename=path)
        with open(path, "rb") as file:
            data = file.read()
        # The header's four fields, each ended by one whitespace byte; the pixels follow the last.
        fields, at = [], 0
        while len(fields) < 4:
            end = at
            while data[end:end + 1] not in (b" ", b"\n", b"\t", b"\r"):
                end += 1
            fields.append(data[at:end])
            at = end + 1
        magic, width, height, depth = fields
        check(magic == b"P6" and depth == b"255", f"screendump: not an 8-bit PPM ({magic!r}, {depth!r})")
        return int(width), int(height), data[at:]

    @staticmethod
    def save_png(shot, path):
        """Writes a screendump's pixels as an RGB PNG at `path`."""
        width, height, data = shot

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)

        rows = b"".join(b"\0" + data[3 * width * y:3 * width * (y + 1)] for y in range(height))
        with open(path, "wb") as file:
            file.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                       chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))

    def unplug(self, adapter):
        """Pulls the adapter out; returns once QEMU has let go of it and its line."""
        self.qmp("device_del", id=adapter)
        self.wait_event("DEVICE_DELETED", device=adapter)
        self.qmp("chardev-remove", id=f"{adapter}-line")

    def close(self):
        """Keeps the guest's journal beside its console, then stops it."""
        if self.qemu.poll() is None:
            try:
                journal = self.run("journalctl -b --no-pager -o short-monotonic", timeout=60)
                with open(os.path.join(self.files.logs, f"{self.name}-journal.log"), "w") as file:
                    file.write(journal.out)
            except Failure:
                pass
        if self.qemu.poll() is None:
            self.qemu.kill()
        self.qemu.wait()
        for path in (self.agent_path, self.qmp_path):
            if os.path.exists(path):
                os.unlink(path)
        os.rmdir(self.work)
