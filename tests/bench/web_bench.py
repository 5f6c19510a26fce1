#!/usr/bin/python3
"""make bench, the phone's page: in Debian's headless Chromium over velmora-emu --web,
  - the time from a click on the 5 key to "key=5 pressed" shown on the page (the next frame
    drawn after the line came), with the board at real time: a click in the browser, the
    WebSocket, the board's next slice, the phone's keypad scan (most of it), its report on the
    serial line, the WebSocket back;
  - the board's speed, as fast as it goes, with the page attached against without: virtual
    seconds per wall second from the board's own clocks in its status messages, taken by a
    short-lived WebSocket of the bench's own at the start and the end of each stretch.
Reports, never asserts; figures with a goal end in "met" or "NOT MET".

  web_bench.py --emu velmora-emu --image velmora.elf"""

import argparse
import os
import random
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "browser"))

from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import Select, WebDriverWait  # noqa: E402

from page_support import PATIENCE, Board, start_browser  # noqa: E402

CLICKS = 20
STRETCH = 1.5  # wall seconds a stretch of the speed comparison
ROUNDS = 11  # pairs of stretches, with and without the page, in turns; the median pair counts

# In the page: the time of each press of the 5 key, and of the frame drawn after its report
# came into the console.
WATCH_CLICKS = """
window.benchDown = null;
window.benchLatencies = [];
window.benchReleases = 0;
const button = document.querySelector('.keypad button[data-key="KEY_5"]');
button.addEventListener('pointerdown', () => { window.benchDown = performance.now(); }, true);
new MutationObserver((records) => {
  for (const r of records) for (const node of r.addedNodes) {
    if (node.textContent === 'key=5 released') window.benchReleases++;
    if (node.textContent !== 'key=5 pressed' || window.benchDown === null) continue;
    const down = window.benchDown;
    window.benchDown = null;
    requestAnimationFrame(() => window.benchLatencies.push(performance.now() - down));
  }
}).observe(document.getElementById('console'), { childList: true });
"""

# A WebSocket of the bench's own: the board's first status message, its virtual time and its
# wall clock.
PROBE = """
const done = arguments[arguments.length - 1];
const ws = new WebSocket(arguments[0]);
ws.onmessage = (e) => {
  if (typeof e.data !== 'string') return;
  const m = JSON.parse(e.data);
  if (m.type !== 'status') return;
  ws.close();
  done([m.time, m.wall]);
};
ws.onerror = () => done(null);
"""


def goal(figure, value, op, target, met, note=""):
    print(f"goal  {figure}: {value:.2f} (goal {op} {target:.2f}) {'met' if met else 'NOT MET'}"
          f"{note}")


def wait(driver, condition):
    return WebDriverWait(driver, PATIENCE, poll_frequency=0.01).until(lambda _: condition())


def click_latencies(driver, board):
    driver.get(board.url)
    wait(driver, lambda: "entering interrupt loop" in driver.find_element(By.ID, "console").text)
    driver.execute_script(WATCH_CLICKS)
    button = driver.find_element(By.CSS_SELECTOR, '.keypad button[data-key="KEY_5"]')
    for i in range(CLICKS):
        ActionChains(driver).click(button).perform()
        wait(driver, lambda: driver.execute_script("return window.benchReleases") > i)
        time.sleep(random.uniform(0.05, 0.15))  # clicks at any phase of the keypad's scan
    return driver.execute_script("return window.benchLatencies")


def speed(driver, socket_url):
    first = driver.execute_async_script(PROBE, socket_url)
    time.sleep(STRETCH)
    last = driver.execute_async_script(PROBE, socket_url)
    return (last[0] - first[0]) / (last[1] - first[1])


def speeds(driver, board):
    socket_url = "ws" + board.url[len("http"):] + "ws"
    driver.get(board.url)
    wait(driver, lambda: driver.find_element(By.ID, "st-run").text == "running")
    Select(driver.find_element(By.ID, "speed")).select_by_value("max")
    wait(driver, lambda: "as fast as it goes" in driver.find_element(By.ID, "console").text)
    def attached():
        driver.get(board.url)
        wait(driver, lambda: driver.find_element(By.ID, "st-run").text == "running")
        return speed(driver, socket_url)

    def detached():
        driver.get(board.url + "glass.png")  # a document of the page's origin, no page
        return speed(driver, socket_url)

    with_page, without = [], []
    for i in range(ROUNDS):  # which comes first changes every round, against drift
        if i % 2 == 0:
            with_page.append(attached())
            without.append(detached())
        else:
            without.append(detached())
            with_page.append(attached())
    return with_page, without


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--emu", required=True)
    parser.add_argument("--image", required=True)
    args = parser.parse_args()
    profile = tempfile.mkdtemp(prefix="velmora-bench-chromium-")
    driver = start_browser(profile)
    boards = []
    try:
        print("== the phone's page (headless Chromium over velmora-emu --web)")
        boards.append(Board(args.emu, args.image))
        latencies = sorted(click_latencies(driver, boards[-1]))
        median = statistics.median(latencies)
        goal(f"key click to its report on the page, real time (median of {len(latencies)})",
             median, "<=", 100.0, median <= 100.0,
             f"  [ms; fastest {latencies[0]:.0f}, slowest {latencies[-1]:.0f}]")
        boards.append(Board(args.emu, args.image))
        with_page, without = speeds(driver, boards[-1])
        ratio = statistics.median(w / o for w, o in zip(with_page, without))
        print(f"board as fast as it goes: {statistics.median(with_page):.0f} virtual s a wall "
              f"second with the page attached, {statistics.median(without):.0f} without")
        goal(f"board speed with a page attached against without (median of {ROUNDS} pairs)",
             ratio, ">=", 0.95, ratio >= 0.95)
    finally:
        driver.quit()
        for b in boards:
            b.close()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
