#!/usr/bin/python3
"""The phone's page in a real browser: Debian's Chromium, headless, driven by chromedriver
through Selenium, over a running `velmora-emu --web`. What a person at the page sees and does:
the glass on the canvas, the keys clicked and typed, a console line sent, the charger, pause
and resume, the picture downloaded, a brown-out; and a page of another origin refused.

  web_page_test.py --emu velmora-emu --image velmora.elf --golden battery_3650mV.pbm [unittest args]
"""

import argparse
import os
import shutil
import sys
import tempfile
import time
import unittest

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

from page_support import PATIENCE, Board, start_browser

ARGS = None

# The canvas read back, a character a pixel: 1 the glass's dark colour, 0 its light one,
# ? anything else (the glass not drawn yet).
READ_GLASS = """
const canvas = document.getElementById('glass');
const px = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
let out = '';
for (let i = 0; i < px.length; i += 4) {
  const rgb = (px[i] << 16) | (px[i + 1] << 8) | px[i + 2];
  out += px[i + 3] !== 255 ? '?' : rgb === 0x1f261d ? '1' : rgb === 0xb6c99b ? '0' : '?';
}
return out;
"""


def read_pbm(path):
    """A plain PBM (P1) file as a string of 0 and 1, row by row."""
    tokens = []
    with open(path) as f:
        for line in f:
            tokens += line.split("#", 1)[0].split()
    if tokens[:3] != ["P1", "96", "65"]:
        raise ValueError(f"{path}: not a 96 x 65 plain PBM")
    return "".join(tokens[3:])


def as_text(bits, width=96):
    return "\n".join(bits[i:i + width].replace("1", "#").replace("0", ".")
                     for i in range(0, len(bits), width))


class WebPage(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.profile = tempfile.mkdtemp(prefix="velmora-chromium-")
        cls.driver = start_browser(cls.profile)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def setUp(self):
        self.board = None
        self.downloads = tempfile.mkdtemp(prefix="velmora-downloads-")
        self.driver.get_log("browser")  # what earlier tests left

    def tearDown(self):
        errors = [e["message"] for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
        self.driver.get("about:blank")
        if self.board:
            self.board.close()
        shutil.rmtree(self.downloads, ignore_errors=True)
        self.assertEqual(errors, [], "the page reported errors")

    # What a person does and sees

    def open(self, *options):
        self.board = Board(ARGS.emu, ARGS.image, *options)
        self.driver.get(self.board.url)
        self.wait_for(lambda: self.text("st-run") not in ("connecting", ""), "the page connects")

    def wait_for(self, condition, what, timeout=PATIENCE):
        try:
            return WebDriverWait(self.driver, timeout, poll_frequency=0.05).until(
                lambda _: condition())
        except TimeoutException:
            self.fail(f"timed out waiting for {what}; the console shows:\n{self.text('console')}")

    def element(self, id_):
        return self.driver.find_element(By.ID, id_)

    def text(self, id_):
        return self.element(id_).text

    def click(self, id_):
        self.element(id_).click()

    def key(self, name):
        return self.driver.find_element(By.CSS_SELECTOR, f'.keypad button[data-key="{name}"]')

    def choose_speed(self, value):
        Select(self.element("speed")).select_by_value(value)

    def console_has(self, text):
        return text in self.text("console")

    def wait_for_console(self, text):
        self.wait_for(lambda: self.console_has(text), repr(text))

    def virtual_time(self):
        return float(self.text("st-time").split()[1])

    def paused_at_the_start_screen(self):
        """Runs a board that waits at power-on until it has booted, and pauses it there."""
        self.wait_for(lambda: self.text("st-run") == "paused", "the paused board")
        self.click("pause")  # here: Resume
        self.wait_for_console("entering interrupt loop")
        self.click("pause")
        self.wait_for(lambda: self.text("st-run") == "paused", "the pause")
        self.assertLess(self.virtual_time(), 5.0, "paused before the battery lines are drawn")

    # The tests

    def test_the_glass_shows_the_start_screen_at_a_size_of_ones_choosing(self):
        # The start screen with the battery's lines, once the first measurement (5 s after
        # power-on) has filled them in; at 10x real time that comes sooner.
        self.open("--battery", "3650mV")
        self.choose_speed("10x")
        self.wait_for(lambda: self.virtual_time() > 5.5, "the first battery measurement")
        self.click("pause")
        self.wait_for(lambda: self.text("st-run") == "paused", "the pause")
        golden = read_pbm(ARGS.golden)
        shown = [None]

        def drawn():
            shown[0] = self.driver.execute_script(READ_GLASS)
            return shown[0] == golden

        try:
            WebDriverWait(self.driver, PATIENCE, poll_frequency=0.05).until(lambda _: drawn())
        except TimeoutException:
            pass
        self.assertEqual(as_text(shown[0]), as_text(golden), "the canvas against the golden")
        glass = self.element("glass")
        self.assertEqual((glass.size["width"], glass.size["height"]), (96 * 4, 65 * 4))
        self.driver.execute_script(
            "const s = document.getElementById('size'); s.value = 7;"
            "s.dispatchEvent(new Event('input'));")
        self.assertEqual((glass.size["width"], glass.size["height"]), (96 * 7, 65 * 7))

    def test_a_key_clicked_or_typed_is_reported(self):
        self.open()
        self.wait_for_console("entering interrupt loop")
        self.key("KEY_5").click()
        self.wait_for_console("key=5 pressed")
        self.wait_for_console("key=5 released")
        ActionChains(self.driver).key_down("7").pause(0.05).key_up("7").perform()
        self.wait_for_console("key=7 pressed")
        self.wait_for_console("key=7 released")
        # Held with the mouse: down until let go, and shown held.
        ActionChains(self.driver).click_and_hold(self.key("KEY_OK")).perform()
        self.wait_for(lambda: "held KEY_OK" in self.text("st-run"), "KEY_OK held")
        self.wait_for_console("key=19 pressed")
        ActionChains(self.driver).release().perform()
        self.wait_for_console("key=19 released")

    def test_a_line_sent_is_answered(self):
        self.open()
        self.wait_for_console("entering interrupt loop")
        self.element("line").send_keys("hello from the page")
        self.driver.find_element(By.CSS_SELECTOR, "#send button").click()
        self.wait_for_console("Message on console DLCI: 'hello from the page'")
        self.assertEqual(self.element("line").get_attribute("value"), "")

    def test_the_charger_button_plugs_and_unplugs_it(self):
        self.open()
        self.choose_speed("10x")  # the 5 s measurements come sooner
        self.wait_for(lambda: self.console_has("» speed: 10x real time"), "10x")
        self.click("charger")
        self.wait_for(lambda: self.text("st-charger") == "charger plugged", "the status")
        self.assertEqual(self.text("charger"), "Unplug the charger")
        self.wait_for_console("CHARGER: external voltage connected!")
        # In the firmware's colour: bold blue.
        colour = self.driver.execute_script(
            "return [...document.querySelectorAll('#console span')]"
            ".filter(s => s.textContent.startsWith('CHARGER: external voltage connected'))"
            ".map(s => s.className)[0];")
        self.assertEqual(sorted(colour.split()), ["bold", "fg4"])
        self.assertNotIn("[34;1m", self.text("console"))
        self.click("charger")
        self.wait_for(lambda: self.text("st-charger") == "charger unplugged", "the status")
        self.wait_for_console("CHARGER: external voltage disconnected!")

    def test_pause_stops_virtual_time_and_resume_goes_on(self):
        self.open()
        self.wait_for(lambda: self.virtual_time() > 0.5, "time to pass")
        self.click("pause")
        self.wait_for(lambda: self.text("st-run") == "paused", "the pause")
        self.assertEqual(self.text("pause"), "Resume")
        held = self.virtual_time()
        time.sleep(1.0)
        self.assertEqual(self.virtual_time(), held)
        self.click("pause")
        self.wait_for(lambda: self.virtual_time() > held + 0.3, "time to go on")
        self.assertEqual(self.text("st-run"), "running")

    def test_the_picture_downloaded_is_the_boards_glass(self):
        at_end = os.path.join(self.downloads, "at-end.png")
        self.open("--paused", "--screenshot", at_end, "--screenshot-scale", "4")
        self.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": self.downloads})
        self.paused_at_the_start_screen()
        self.click("picture")
        picture = os.path.join(self.downloads, "velmora-glass.png")
        self.wait_for(lambda: os.path.exists(picture), "the download")
        self.assertEqual(self.board.stop(), 0)  # still paused: the glass it writes is the same
        with open(picture, "rb") as f, open(at_end, "rb") as g:
            self.assertEqual(f.read(), g.read())

    def test_a_brown_out_ends_the_run_and_the_page_says_so(self):
        self.open()
        self.wait_for_console("entering interrupt loop")
        self.click("brown-out")
        self.wait_for_console("» brown-out raised")
        self.wait_for(lambda: self.text("st-run").startswith("ended: switched off"), "the end")
        self.assertEqual(self.text("st-power"), "phone off")
        self.assertEqual(self.board.process.wait(timeout=PATIENCE), 0)

    def test_a_page_of_another_origin_gets_no_websocket(self):
        self.open()
        socket_url = "ws" + self.board.url[len("http"):] + "ws"
        # The same page's origin is let in...
        self.assertEqual(self.try_websocket(socket_url), "open")
        # ...a page of no origin (a data: URL, as any page of another site) is not.
        self.driver.get("data:text/html,<p>another site</p>")
        self.assertEqual(self.try_websocket(socket_url), "refused")
        self.driver.get_log("browser")  # the refusal the browser reported

    def try_websocket(self, url):
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "const ws = new WebSocket(arguments[0]);"
            "ws.onopen = () => { ws.close(); done('open'); };"
            "ws.onerror = () => done('refused');", url)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--emu", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--golden", required=True,
                        help="the start screen at 3650 mV, a plain PBM")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
