#!/usr/bin/python3
"""Colours and contrast in a part of a screenshot, as the web's accessibility guidelines measure contrast.

  screen_colours.py contrast <png> <x> <y> <width> <height>
      "<ratio> <background> <ink>": the part's most common colour (its background), the colour in it that
      differs most from that, and their contrast ratio (ink is anti-aliased, but text and icons have pixels
      of their full colour)
  screen_colours.py common <png> <x> <y> <width> <height>
      "<r>,<g>,<b> <share>": the part's most common colour and the share of its pixels that have it
"""
import collections
import subprocess
import sys


def pixels(png, x, y, width, height):
    raw = subprocess.run(['/usr/bin/convert', png, '-crop', '%sx%s+%s+%s' % (width, height, x, y), '+repage',
                          '-depth', '8', 'rgb:-'], check=True, capture_output=True).stdout
    return [tuple(raw[i:i + 3]) for i in range(0, len(raw) - 2, 3)]


def luminance(colour):
    def channel(value):
        value /= 255
        return value / 12.92 if value <= 0.04045 else ((value + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(v) for v in colour)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def ratio(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def main(command, png, *box):
    found = pixels(png, *box)
    if not found:
        return 1
    background, count = collections.Counter(found).most_common(1)[0]
    name = lambda colour: ','.join(str(v) for v in colour)
    if command == 'common':
        print('%s %.3f' % (name(background), count / len(found)))
        return 0
    ink = max(set(found), key=lambda colour: ratio(colour, background))
    print('%.2f %s %s' % (ratio(ink, background), name(background), name(ink)))
    return 0


if __name__ == '__main__':
    sys.exit(main(*sys.argv[1:]))
