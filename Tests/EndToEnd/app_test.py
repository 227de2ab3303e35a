#!/usr/bin/env python3
"""End-to-end tests of the kelvora-arcade binary in a real X server, against a test page on loopback:
the modules below in one run, one after the other, since they send real key presses to its window.

Run with the binary as the first argument, under an X server (xvfb-run -a). Each module also runs on
its own the same way: python3 replay_test.py <binary>."""

import harness

MODULES = [
    "replay_test",  # a replay's presses, plugs and timing, and its memory
    "keyboard_test",  # F1, keys to the page, Ctrl+W
    "usb_host_test",  # the application's libusb code against an emulated stick
    "display_loss_test",  # an X server that goes away
    "first_run_test",  # the panel, failed loads, a second launch
    "settings_test",  # the settings file and the key maps of each origin
    "gamepad_test",  # the stick as a gamepad
    "failures_test",  # bad options, addresses and settings
    "report_line_test",  # the panel's report line
    "shortcut_test",  # shortcuts on the stick
]

if __name__ == "__main__":
    harness.main(MODULES)
