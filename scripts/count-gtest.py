"""Sums the GoogleTest XML reports of one directory: prints "<passed> <failed>"."""
import pathlib
import sys
import xml.etree.ElementTree as ET

passed = failed = 0
for report in sorted(pathlib.Path(sys.argv[1]).glob("*.xml")):
    root = ET.parse(report).getroot()
    for case in root.iter("testcase"):
        if case.get("result", "completed") == "skipped" or case.find("skipped") is not None:
            continue
        if case.find("failure") is not None or case.find("error") is not None:
            failed += 1
        else:
            passed += 1
print(passed, failed)
