#!/usr/bin/env python3
"""The machine tests: elo-touch inside a Linux guest, on the real kernel's
UART and USB-serial drivers, uinput, udev, libinput and systemd, with the
controller simulator on the host behind the guest's serial lines.

    tests/vm/run.py --build build/gcc --guest build/vm/guest [SCENARIO ...]

Each scenario boots its own guest and says PASS or FAIL with the reason; the
exit code is 0 only when every scenario chosen passed. The scenarios are the
table at the end of scenarios.py.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import guest  # noqa: E402
import scenarios  # noqa: E402


class Files:
    """Where everything a scenario needs lies."""

    def __init__(self, build, guest_dir, logs, accel, boot_timeout):
        self.build = build
        self.tool = os.path.join(build, "tool", "elo-touch")
        self.sim = os.path.join(build, "sim", "elo-sim")
        self.kernel = os.path.join(guest_dir, "vmlinuz")
        self.initrd = os.path.join(guest_dir, "initrd.img")
        self.root = os.path.join(guest_dir, "root.img")
        self.payload = os.path.join(logs, "payload.img")
        self.logs = logs
        self.accel = accel
        self.boot_timeout = boot_timeout


def make_payload(files):
    """The guest's second disk: the tool and module as built (in the build
    tree's layout, so the tool finds its module), the package, the tests."""
    stage = os.path.join(files.logs, "payload")
    shutil.rmtree(stage, ignore_errors=True)
    os.makedirs(os.path.join(stage, "elo-touch", "tool"))
    os.makedirs(os.path.join(stage, "elo-touch", "driver"))
    shutil.copy2(files.tool, os.path.join(stage, "elo-touch", "tool"))
    shutil.copy2(os.path.join(files.build, "driver", "elo_touch.so"), os.path.join(stage, "elo-touch", "driver"))
    os.makedirs(os.path.join(stage, "tests"))
    shutil.copy2(os.path.join(files.build, "tests", "tool", "evdev", "evdev_tests"), os.path.join(stage, "tests"))
    packages = sorted(name for name in os.listdir(files.build) if name.startswith("elo-touch_") and name.endswith(".deb"))
    for name in packages:
        shutil.copy2(os.path.join(files.build, name), stage)
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext4", "-d", stage, files.payload, "256M"], check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the build tree (build/gcc)")
    parser.add_argument("--guest", required=True, help="what build-guest.sh made (build/vm/guest)")
    parser.add_argument("--logs", help="where the consoles and the payload go (default: GUEST/../run)")
    parser.add_argument("--accel", default=os.environ.get("ELO_VM_ACCEL", "tcg"),
                        help="QEMU accelerator (default tcg: a KVM guest hangs on machines without nested virtualisation)")
    parser.add_argument("--boot-timeout", type=float, default=240, help="seconds for the guest to come up")
    parser.add_argument("scenarios", nargs="*", help=f"the scenarios to run (default all: {', '.join(scenarios.NAMES)})")
    arguments = parser.parse_args()

    chosen = arguments.scenarios or scenarios.NAMES
    unknown = [name for name in chosen if name not in scenarios.NAMES]
    if unknown:
        parser.error(f"no scenario {', '.join(unknown)}; there are {', '.join(scenarios.NAMES)}")
    build = os.path.abspath(arguments.build)
    guest_dir = os.path.abspath(arguments.guest)
    logs = os.path.abspath(arguments.logs or os.path.join(guest_dir, "..", "run"))
    os.makedirs(logs, exist_ok=True)
    files = Files(build, guest_dir, logs, arguments.accel, arguments.boot_timeout)
    make_payload(files)

    started = time.monotonic()
    failed = []
    for name in chosen:
        begun = time.monotonic()
        try:
            notes = scenarios.run(name, files)
            print(f"PASS {name} ({time.monotonic() - begun:.1f} s){': ' + notes if notes else ''}", flush=True)
        except guest.Failure as failure:
            failed.append(name)
            print(f"FAIL {name} ({time.monotonic() - begun:.1f} s): {failure}", flush=True)
    print(f"vm: {len(chosen) - len(failed)} of {len(chosen)} scenarios passed in {time.monotonic() - started:.1f} s"
          f" (consoles in {logs})", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
