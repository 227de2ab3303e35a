#!/usr/bin/env python3
"""The packaging files agree with the program and with each other, so none of them can drift.

Run with the kelvora-arcade binary, the source folder and the project's version."""

import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

BINARY = SOURCE = VERSION = None


def read(*path):
    with open(os.path.join(SOURCE, *path), encoding="utf-8") as file:
        return file.read()


def help_options():
    """{option: its argument as --help writes it ('' for none)}, from the option lines of --help."""
    run = subprocess.run([BINARY, "--help"], capture_output=True, text=True, timeout=60, check=True)
    options = {}
    for line in run.stdout.splitlines():
        found = re.match(r"^  (--[a-z][a-z-]*)(?: (\S+))?", line)
        if found:
            options[found.group(1)] = found.group(2) or ""
    return options


def man_section(name):
    text = read("packaging", "man", "kelvora-arcade.1.scd")
    found = re.search(r"^# %s\n(.*?)(?=^# |\Z)" % re.escape(name), text, re.S | re.M)
    if not found:
        raise AssertionError("the man page has no %s section" % name)
    return found.group(1)


def plain(scdoc):
    """scdoc text without its bold and underline marks."""
    return re.sub(r"[*_]", "", scdoc)


def man_options():
    """{option: its argument}, from the term lines (not indented) of the man page's OPTIONS section."""
    options = {}
    for line in man_section("OPTIONS").splitlines():
        if not line.startswith("*-"):
            continue
        for term in plain(line).split(", "):
            found = re.fullmatch(r"(--[a-z][a-z-]*)(?: (\S+))?", term.strip())
            if found:
                options[found.group(1)] = found.group(2) or ""
    return options


def stick_ids():
    """The vendor id and the product ids the application claims, from CorvaneCore/StickID.h."""
    header = read("Sources", "CorvaneCore", "StickID.h")
    vendor = int(re.search(r"vendorID = 0x([0-9A-Fa-f]{4})", header).group(1), 16)
    products = re.search(r"productIDs \{([^}]*)\}", header).group(1)
    return vendor, sorted(int(value, 16) for value in re.findall(r"0x([0-9A-Fa-f]{4})", products))


def maintainer_script(name):
    """The path of the package's postinst or postrm."""
    return os.path.join(SOURCE, "debian", "kelvora-arcade." + name)


def metainfo():
    return ElementTree.parse(os.path.join(SOURCE, "packaging", "metainfo", "org.kelvora.Arcade.metainfo.xml"))


class ManPage(unittest.TestCase):
    maxDiff = None
    def test_the_man_page_lists_the_options_of_help_with_the_same_arguments(self):
        from_help = help_options()
        self.assertIn("--help", from_help)  # the parser above still reads --help's layout
        self.assertEqual(man_options(), from_help)

    def test_the_synopsis_names_every_option(self):
        synopsis = plain(man_section("SYNOPSIS"))
        for option in help_options():
            self.assertRegex(synopsis, r"(?<![\w-])%s(?![\w-])" % re.escape(option))

    def test_the_settings_of_help_are_in_the_man_page(self):
        run = subprocess.run([BINARY, "--help"], capture_output=True, text=True, timeout=60, check=True)
        settings = plain(man_section("SETTINGS"))
        group = re.search(r"group (\[[^\]]+\])", run.stdout).group(1)
        self.assertIn(group, settings)
        for key in re.findall(r"([a-z-]+)=", run.stdout):
            self.assertIn(key + "=", settings)

    def test_the_built_page_holds_every_option(self):
        built = os.environ.get("KELVORA_MAN_PAGE")  # set when the build makes the page (it needs scdoc)
        if not built:
            self.skipTest("the man page is not built here (no scdoc)")
        with gzip.open(built, "rt", encoding="utf-8") as page:
            roff = page.read()
        self.assertIn('.TH "kelvora-arcade" "1"', roff)
        for option in help_options():
            self.assertIn("\\fB%s\\fR" % option, roff)

    def test_the_built_page_loses_no_character_in_the_c_locale(self):
        # A plain terminal's groff has no glyph for characters such as a triangle or an ellipsis: it drops
        # them, with a warning that --warnings shows.
        built = os.environ.get("KELVORA_MAN_PAGE")
        if not built:
            self.skipTest("the man page is not built here (no scdoc)")
        if not shutil.which("man"):
            self.fail("man is missing (scripts/test installs man-db)")
        run = subprocess.run(["man", "--warnings", "-l", built], capture_output=True, text=True, timeout=60,
                             env={"PATH": os.environ["PATH"], "LC_ALL": "C", "MANWIDTH": "100"})
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, "")
        self.assertIn("kelvora-arcade", run.stdout)


class StickIdentity(unittest.TestCase):
    def test_the_udev_rule_opens_the_claimed_products_and_nothing_else(self):
        vendor, products = stick_ids()
        rules = [line for line in read("packaging", "udev", "70-kelvora-arcade.rules").splitlines()
                 if line.strip() and not line.startswith("#")]
        self.assertEqual(len(rules), len(products), rules)
        covered = []
        for rule in rules:
            self.assertIn('SUBSYSTEM=="usb"', rule)
            self.assertIn('ENV{DEVTYPE}=="usb_device"', rule)
            self.assertIn('ATTR{idVendor}=="%04x"' % vendor, rule)
            self.assertIn('TAG+="uaccess"', rule)
            self.assertNotIn("MODE", rule)  # the seat's user only, never a mode for everyone
            covered.append(int(re.search(r'ATTR\{idProduct\}=="([0-9a-f]{4})"', rule).group(1), 16))
        self.assertEqual(sorted(covered), products)

    def test_the_metainfo_offers_the_application_for_exactly_those_products(self):
        vendor, products = stick_ids()
        modaliases = [element.text for element in metainfo().getroot().iterfind("provides/modalias")]
        self.assertEqual(sorted(modaliases), ["usb:v%04Xp%04Xd*" % (vendor, product) for product in products])

    def test_the_maintainer_scripts_trigger_the_vendor_and_never_fail(self):
        vendor, _ = stick_ids()
        for script in ("postinst", "postrm"):
            with self.subTest(script=script):
                with open(maintainer_script(script), encoding="utf-8") as file:
                    text = file.read()
                self.assertIn("--attr-match=idVendor=%04x" % vendor, text)
                self.assertIn("set -e", text)
                self.assertIn("command -v udevadm", text)
                for call in re.findall(r"^\s*udevadm .*$", text, re.M):
                    self.assertTrue(call.rstrip().endswith("|| true"), call)
                self.assertIn("#DEBHELPER#", text)  # where debhelper adds its own steps
                self.assertTrue(os.access(maintainer_script(script), os.X_OK))

    def test_the_maintainer_scripts_succeed_without_udevadm_and_with_one_that_fails(self):
        # dpkg calls them with these first arguments; a failure would leave the package half installed.
        calls = {"postinst": ["configure", "abort-upgrade", "abort-remove", "abort-deconfigure"],
                 "postrm": ["remove", "purge", "upgrade", "failed-upgrade", "abort-install", "abort-upgrade",
                            "disappear"]}
        with tempfile.TemporaryDirectory() as folder:
            failing = os.path.join(folder, "failing")
            os.mkdir(failing)
            with open(os.path.join(failing, "udevadm"), "w") as fake:
                fake.write("#!/bin/sh\nexit 1\n")
            os.chmod(os.path.join(failing, "udevadm"), 0o755)
            for script, arguments in calls.items():
                for argument in arguments:
                    for path in (os.path.join(folder, "empty"), failing):
                        with self.subTest(script=script, argument=argument, path=os.path.basename(path)):
                            run = subprocess.run(["/bin/sh", maintainer_script(script), argument],
                                                 env={"PATH": path}, capture_output=True, text=True, timeout=60)
                            self.assertEqual(run.returncode, 0, run.stderr)


class Versions(unittest.TestCase):
    def test_the_metainfo_and_the_changelog_are_at_the_project_version(self):
        releases = [release.get("version") for release in metainfo().getroot().iterfind("releases/release")]
        self.assertEqual(releases[0], VERSION, "the newest release comes first")
        first_line = read("debian", "changelog").splitlines()[0]
        self.assertEqual(re.match(r"kelvora-arcade \(([^)]+)\)", first_line).group(1), VERSION)

    def test_the_metainfo_names_the_desktop_entry_and_the_licences(self):
        root = metainfo().getroot()
        self.assertEqual(root.findtext("id"), "org.kelvora.Arcade")
        self.assertEqual(root.findtext("launchable"), "org.kelvora.Arcade.desktop")
        self.assertTrue(os.path.exists(os.path.join(SOURCE, "packaging", "desktop", "org.kelvora.Arcade.desktop")))
        self.assertEqual(root.findtext("project_license"), "MIT")
        self.assertEqual(root.findtext("metadata_license"), "CC0-1.0")
        self.assertTrue(read("LICENSE").startswith("MIT License\n"))
        for image in root.iterfind("screenshots/screenshot/image"):
            shipped = os.path.join(SOURCE, "packaging", "screenshots", os.path.basename(image.text))
            self.assertTrue(os.path.exists(shipped), shipped)


class Validators(unittest.TestCase):
    """What software centres and desktops check, by the tools they use."""

    def validate(self, tool, *arguments):
        if not shutil.which(tool):
            self.fail("%s is missing (scripts/test installs it)" % tool)
        run = subprocess.run([tool] + list(arguments), capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        return run.stdout + run.stderr

    def test_appstream_accepts_the_metainfo(self):
        self.validate("appstreamcli", "validate", "--no-net",
                      os.path.join(SOURCE, "packaging", "metainfo", "org.kelvora.Arcade.metainfo.xml"))

    def test_the_desktop_entry_is_valid(self):
        output = self.validate("desktop-file-validate",
                               os.path.join(SOURCE, "packaging", "desktop", "org.kelvora.Arcade.desktop"))
        self.assertEqual(output.strip(), "")  # not even a hint


if __name__ == "__main__":
    BINARY, SOURCE, VERSION = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
    del sys.argv[1:4]
    unittest.main(verbosity=2)
