#!/usr/bin/python3
# A stand-in logind for the guest: one session on seat0, enough for a
# compositor that takes its devices through logind (mutter, kwin), which
# may run as the session's user: the devices are opened here, as root.
# usage: logind.py [VT [UID NAME]]
import os, sys, stat
import dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SystemBus()
name = dbus.service.BusName("org.freedesktop.login1", bus)
SESSION = "/org/freedesktop/login1/session/_31"
SEAT = "/org/freedesktop/login1/seat/seat0"
PROPS = "org.freedesktop.DBus.Properties"
VT = int(sys.argv[1]) if len(sys.argv) > 1 else 2
# The session's user: root unless named (uid, then name).
UID = int(sys.argv[2]) if len(sys.argv) > 2 else 0
USER = sys.argv[3] if len(sys.argv) > 3 else "root"
# The devices handed out, by (major, minor): their descriptors, kept.
held = {}
# While this file is there, a device released is kept until its number is
# taken again, as a seat daemon slow to release a removed one would.
LATE_RELEASE = "/tmp/logind-late-release"

def close_held(major, minor):
    fd = held.pop((major, minor), None)
    if fd is not None:
        os.close(fd)

class Manager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="s", out_signature="o")
    def GetSession(self, sid): return dbus.ObjectPath(SESSION)
    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="u", out_signature="o")
    def GetSessionByPID(self, pid): return dbus.ObjectPath(SESSION)
    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="s", out_signature="o")
    def GetSeat(self, s): return dbus.ObjectPath(SEAT)
    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        r, w = os.pipe(); return dbus.types.UnixFd(r)
    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="", out_signature="a(susso)")
    def ListSessions(self): return [("1", UID, USER, "seat0", dbus.ObjectPath(SESSION))]
    @dbus.service.signal("org.freedesktop.login1.Manager", signature="b")
    def PrepareForSleep(self, b): pass
    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, i, p): return self.GetAll(i)[p]
    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, i): return {"IdleHint": False, "PreparingForSleep": False, "PreparingForShutdown": False}

class Seat(dbus.service.Object):
    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, i, p): return self.GetAll(i)[p]
    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, i):
        return {"Id": "seat0", "CanGraphical": True, "CanTTY": True, "CanMultiSession": True,
                "ActiveSession": dbus.Struct(("1", dbus.ObjectPath(SESSION)))}
    @dbus.service.method("org.freedesktop.login1.Seat", in_signature="u", out_signature="")
    def SwitchTo(self, vt): pass

class Session(dbus.service.Object):
    @dbus.service.method("org.freedesktop.login1.Session", in_signature="b", out_signature="")
    def TakeControl(self, force): pass
    @dbus.service.method("org.freedesktop.login1.Session", in_signature="", out_signature="")
    def ReleaseControl(self): pass
    @dbus.service.method("org.freedesktop.login1.Session", in_signature="uu", out_signature="hb")
    def TakeDevice(self, major, minor):
        for d in ("/dev/dri", "/dev/input"):
            for n in os.listdir(d):
                p = os.path.join(d, n)
                st = os.stat(p)
                if stat.S_ISCHR(st.st_mode) and os.major(st.st_rdev) == major and os.minor(st.st_rdev) == minor:
                    # Kept open, as logind keeps each device it hands
                    # out (UnixFd sends a copy) until it is released or
                    # gone: a node taken again is a new device under the
                    # old number, and the old one's descriptor goes.
                    fd = os.open(p, os.O_RDWR | os.O_CLOEXEC | os.O_NONBLOCK)
                    close_held(major, minor)
                    held[(major, minor)] = fd
                    return dbus.types.UnixFd(fd), False
        raise dbus.exceptions.DBusException("no such device")
    @dbus.service.method("org.freedesktop.login1.Session", in_signature="uu", out_signature="")
    def ReleaseDevice(self, major, minor):
        if not os.path.exists(LATE_RELEASE):
            close_held(major, minor)
    @dbus.service.method("org.freedesktop.login1.Session", in_signature="uu", out_signature="")
    def PauseDeviceComplete(self, major, minor): pass
    @dbus.service.method("org.freedesktop.login1.Session", in_signature="", out_signature="")
    def Activate(self): pass
    @dbus.service.method("org.freedesktop.login1.Session", in_signature="b", out_signature="")
    def SetIdleHint(self, b): pass
    @dbus.service.method("org.freedesktop.login1.Session", in_signature="b", out_signature="")
    def SetLockedHint(self, b): pass
    @dbus.service.signal("org.freedesktop.login1.Session", signature="uus")
    def PauseDevice(self, a, b, c): pass
    @dbus.service.signal("org.freedesktop.login1.Session", signature="uuh")
    def ResumeDevice(self, a, b, c): pass
    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, i, p): return self.GetAll(i)[p]
    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, i):
        return {"Id": "1", "Active": True, "Remote": False, "Type": "wayland", "Class": "user", "State": "active",
                "VTNr": dbus.UInt32(VT), "Seat": dbus.Struct(("seat0", dbus.ObjectPath(SEAT))), "Name": USER,
                "User": dbus.Struct((dbus.UInt32(UID), dbus.ObjectPath("/org/freedesktop/login1/user/_%d" % UID))),
                "TTY": "/dev/tty%d" % VT, "IdleHint": False, "LockedHint": False}

Manager(bus, "/org/freedesktop/login1")
Seat(bus, SEAT)
Session(bus, SESSION)
print("logind ready", flush=True)
GLib.MainLoop().run()
