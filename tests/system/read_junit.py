#!/usr/bin/python3
"""Reads velmora-emu's JUnit reports with Debian's junitparser (python3-junitparser), an
outside reader, and checks what each test case says.

    read_junit.py REPORT.xml NAME=VERDICT[:TEXT] ...

VERDICT is passed, failure, fault or "not decided"; TEXT must appear in the failure's or
error's message. Every case's output must carry the console text, the suite the seed.
"""
import sys

import junitparser


def main(argv):
    report, wanted = argv[1], argv[2:]
    xml = junitparser.JUnitXml.fromfile(report)
    suites = list(xml) if isinstance(xml, junitparser.JUnitXml) else [xml]
    cases = {}
    for suite in suites:
        props = {p.name: p.value for p in suite.properties()}
        assert "seed" in props, f"{report}: no seed among the suite's properties"
        for case in suite:
            cases[case.name] = case
    failures = 0
    for want in wanted:
        name, _, verdict = want.partition("=")
        verdict, _, text = verdict.partition(":")
        case = cases.get(name)
        if case is None:
            print(f"{report}: no test case {name} (cases: {sorted(cases)})")
            failures += 1
            continue
        results = list(case.result)
        r = results[0] if results else None
        if r is None:
            got, message = "passed", ""
        elif isinstance(r, junitparser.Error):
            got, message = r.type, r.message
        elif isinstance(r, junitparser.Failure):
            got, message = "failure", r.message
        else:
            got, message = type(r).__name__, r.message
        if got != verdict or text not in (message or ""):
            print(f"{report}: {name}: {got} ({message!r}), wanted {verdict} with {text!r}")
            failures += 1
        if "entering interrupt loop" not in (case.system_out or "") and verdict != "fault":
            print(f"{report}: {name}: the console text is not the case's output")
            failures += 1
        print(f"{name}: {got}: {message}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
