#!/usr/bin/python3
"""Reads what the page reported to the program's trace (QUENRIFT_SHELL_REPORT, see shell/gtk/page_reports.hpp).

Each report line is "quenrift-shell: report <window> <name> <x>,<y> <JSON items>"; the items' boxes are in
the page, <x>,<y> the page's place in the window.
  page_report.py last <log> <window> <name>           the last report's items, one JSON object a line, with
                                                       their boxes moved into the window
  page_report.py texts <log> <window> <name>          the text of every report's first item, one a line
  page_report.py point <log> <window> <name> <text> [<bounds>]
                                                       "x y": the middle of the first item of the last report
                                                       whose text holds <text> (and that lies wholly inside the
                                                       first item of the last <bounds> report, a scrolled list
                                                       for example); exit status 1 when there is none
"""
import json
import sys


def reports(log, window, name):
    prefix = 'quenrift-shell: report %s %s ' % (window, name)
    with open(log, encoding='utf-8', errors='replace') as lines:
        for line in lines:
            at = line.find(prefix)
            if at < 0:
                continue
            origin, items = line[at + len(prefix):].split(' ', 1)
            x, y = (int(v) for v in origin.split(','))
            try:
                parsed = json.loads(items)
            except ValueError:
                continue  # a line cut short by the program's end
            for item in parsed:
                item['x'] += x
                item['y'] += y
            yield x, y, parsed


def last(log, window, name):
    found = None
    for found in reports(log, window, name):
        pass
    return found


def main(command, log, window, name, *rest):
    if command == 'texts':
        for _, _, items in reports(log, window, name):
            print(items[0]['text'] if items else '')
        return 0
    found = last(log, window, name)
    if found is None:
        return 1
    x, y, items = found
    if command == 'last':
        for item in items:
            print(json.dumps(item))
        return 0
    if command == 'point':
        bounds = last(log, window, rest[1]) if len(rest) > 1 else None
        box = bounds[2][0] if bounds and bounds[2] else None
        for item in items:
            inside = box is None or (box['y'] <= item['y'] and item['y'] + item['height'] <= box['y'] + box['height'])
            if rest[0] in item['text'] and inside and item['width'] > 0 and item['height'] > 0:
                print(item['x'] + item['width'] // 2, item['y'] + item['height'] // 2)
                return 0
        return 1
    return 2


if __name__ == '__main__':
    sys.exit(main(*sys.argv[1:]))
