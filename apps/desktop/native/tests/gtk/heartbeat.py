#!/usr/bin/python3
# Asks the running program, over one session-bus connection, for its exported actions every 0.2 s: the
# program answers on its window thread, so a slow answer is a window that could not repaint either. Writes
# one line per call, "<ms since the epoch when asked> <ms to the answer>", or "<ms> hung" when no answer
# came within the limit. Calls made before the program owns its name are not written.
#   heartbeat.py <limit in ms> <output file>
import sys
import time

import gi

gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

limit_ms = int(sys.argv[1])
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
with open(sys.argv[2], 'a', buffering=1) as out:
    while True:
        asked = time.time()
        try:
            bus.call_sync('app.vostrale.quenrift', '/app/vostrale/quenrift', 'org.gtk.Actions', 'List', None,
                          None, Gio.DBusCallFlags.NO_AUTO_START, limit_ms, None)
            out.write('%d %d\n' % (asked * 1000, (time.time() - asked) * 1000))
        except GLib.Error as error:
            if error.matches(Gio.io_error_quark(), Gio.IOErrorEnum.TIMED_OUT):
                out.write('%d hung\n' % (asked * 1000))
        time.sleep(0.2)
