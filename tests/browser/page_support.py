"""What the page's browser tests and benchmark share: velmora-emu --web on a free port of
loopback, and Debian's Chromium, headless, through chromedriver and Selenium. Chromium and
chromedriver are found on PATH (or in $VELMORA_CHROMIUM, $VELMORA_CHROMEDRIVER);
scripts/setup-deps installs them, and a missing one is a failure, never a skip."""

import os
import queue
import shutil
import signal
import subprocess
import sys
import threading

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

PATIENCE = 30  # seconds: a generous bound on a loaded machine, not a measurement


def find(program, setting):
    path = os.environ.get(setting) or shutil.which(program)
    if not path:
        sys.exit(f"{os.path.basename(sys.argv[0])}: no {program} on PATH (scripts/setup-deps installs it; "
                 f"or set {setting})")
    return path


def start_browser(profile, width=1300, height=1100):
    """A headless Chromium with a fresh profile in the directory given."""
    options = webdriver.ChromeOptions()
    options.binary_location = find("chromium", "VELMORA_CHROMIUM")
    for flag in ["--headless", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-quic", f"--window-size={width},{height}",
                 f"--user-data-dir={profile}"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = Service(find("chromedriver", "VELMORA_CHROMEDRIVER"))
    return webdriver.Chrome(service=service, options=options)


class Board:
    """velmora-emu --web on a free port of loopback, its stderr read as it comes."""

    def __init__(self, emu, image, *options):
        self.process = subprocess.Popen(
            [emu, "--web", "0", *options, image],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            text=True)
        self.lines = queue.Queue()
        self.stderr = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.url = self._wait_for_url()

    def _read(self):
        for line in self.process.stderr:
            self.stderr.append(line)
            self.lines.put(line)
        self.lines.put(None)

    def _wait_for_url(self):
        marker = "the phone in a browser: "
        while True:
            line = self.lines.get(timeout=PATIENCE)
            if line is None:
                raise AssertionError("velmora-emu ended before serving:\n" + "".join(self.stderr))
            if marker in line:
                return line.split(marker, 1)[1].strip()

    def stop(self):
        """Ends the run as Ctrl-C does; the exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        return self.process.wait(timeout=PATIENCE)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.reader.join(timeout=PATIENCE)
        self.process.stderr.close()
