"""A stand-in desktop file manager on the session bus: it answers ShowItems and appends each
call's URIs and start-up id to a file as one JSON line. Run with Debian's python3 (python3-gi).

usage: file_manager_service.py RECORD_FILE READY_FILE
"""
import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/>
    </method>
  </interface>
</node>
"""

record_path, ready_path = sys.argv[1], sys.argv[2]
loop = GLib.MainLoop()


def on_call(connection, sender, path, interface, method, parameters, invocation):
    uris, startup_id = parameters.unpack()
    with open(record_path, "a", encoding="utf-8") as out:
        out.write(json.dumps({"uris": uris, "startup_id": startup_id}) + "\n")
    invocation.return_value(None)


def on_bus(connection, name):
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    connection.register_object("/org/freedesktop/FileManager1", node.interfaces[0], on_call, None, None)


def on_name(connection, name):
    open(ready_path, "w").close()


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, lambda *_: loop.quit())
GLib.timeout_add_seconds(120, loop.quit)
loop.run()
