#!/usr/bin/python3
"""make bench, the phone's page: in Debian's headless Chromium over velmora-emu --web,
  - the time from a click on the 5 key to "key=5 pressed" shown on the page (the next frame
    drawn after the line came), with the board at real time: a click in the browser, the
    WebSocket, the board's next slice, the phone's keypad scan (most of it), its report on the
    serial line, the WebSocket back;
  - the board's speed, as fast as it goes, with the page attached against without: virtual
    seconds per second its thread was on a processor (/proc: so that the other work of a
    loaded host does not decide the figure), and per wall second beside it; the virtual time
    and the wall clock from the board's own status messages, taken by a short-lived WebSocket
    of the bench's own at the start and the end of each stretch.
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


def on_processor(pid):
    """Seconds the board's thread (the program's first) has run on a processor."""
    with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e9


def speed(driver, socket_url, pid):
    """Virtual seconds per second on a processor and per wall second, over a stretch."""
    first = driver.execute_async_script(PROBE, socket_url)
    cpu0 = on_processor(pid)
    time.sleep(STRETCH)
    last = driver.execute_async_script(PROBE, socket_url)
    cpu1 = on_processor(pid)
    virtual = last[0] - first[0]
    return virtual / (cpu1 - cpu0), virtual / (last[1] - first[1])


def speeds(driver, board):
    socket_url = "ws" + board.url[len("http"):] + "ws"
    driver.get(board.url)
    wait(driver, lambda: driver.find_element(By.ID, "st-run").text == "running")
    Select(driver.find_element(By.ID, "speed")).select_by_value("max")
    wait(driver, lambda: "as fast as it goes" in driver.find_element(By.ID, "console").text)
    pid = board.process.pid

    def attached():
        driver.get(board.url)
        wait(driver, lambda: driver.find_element(By.ID, "st-run").text == "running")
        return speed(driver, socket_url, pid)

    def detached():
        driver.get(board.url + "glass.png")  # a document of the page's origin, no page
        return speed(driver, socket_url, pid)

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
        on_cpu = statistics.median(w[0] / o[0] for w, o in zip(with_page, without))
        on_wall = statistics.median(w[1] / o[1] for w, o in zip(with_page, without))
        print("board as fast as it goes, virtual s a second of its thread on a processor: "
              f"{statistics.median(w[0] for w in with_page):.0f} with the page attached, "
              f"{statistics.median(o[0] for o in without):.0f} without; a wall second: "
              f"{statistics.median(w[1] for w in with_page):.0f} and "
              f"{statistics.median(o[1] for o in without):.0f} (their ratio {on_wall:.2f})")
        goal(f"board speed with a page attached against without (median of {ROUNDS} pairs)",
             on_cpu, ">=", 0.95, on_cpu >= 0.95)
    finally:
        driver.quit()
        for b in boards:
            b.close()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
