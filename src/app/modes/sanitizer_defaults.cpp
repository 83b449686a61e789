// Linked into every program of the project (not into the library, where the sanitizer
// runtime's weak defaults would win). The system libraries below are not built with the
// sanitizers, so ThreadSanitizer cannot see their own synchronisation and reports their
// internal hand-overs as races; reports that involve our code are still shown.

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions()
{
    // libpulse recycles packet and tag buffers through lock-free lists, process-wide, so
    // its allocations pass between the connections of the capture threads; Qt (its X11 event
    // reader thread too, on Wayland its display and menu-export threads), libdbus, GLib,
    // GIO's D-Bus worker and libwayland-client hand messages between their threads;
    // libx265 and SVT-AV1 feed their workers.
    return "race:libpulsecommon*.so\n"
           "race:pa_xfree\n"
           "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6DBus.so.6\n"
           "called_from_lib:libdbus-1.so.3\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "race:libQt6Core.so.6\n"
           "race:libQt6DBus.so.6\n"
           "race:libQt6XcbQpa.so.6\n"
           "race:libdbus-1.so.3\n"
           "race:libglib-2.0.so.0\n"
           "called_from_lib:libgio-2.0.so.0\n"
           "race:libgio-2.0.so.0\n"
           "race:libgobject-2.0.so.0\n"
           "race:libQt6Gui.so.6\n"
           "race:libQt6WaylandClient.so.6\n"
           "race:libwayland-client.so.0\n"
           "mutex:libgobject-2.0.so.0\n"
           "mutex:libQt6WaylandClient.so.6\n"
           "mutex:libwayland-client.so.0\n"
           "deadlock:libdbus-1.so.3\n"
           "deadlock:libQt6Core.so.6\n"
           "race:libx265.so\n"
           "race:libSvtAv1Enc.so\n";
}
#endif

#if defined(__SANITIZE_ADDRESS__)
// libx265 3.5 keeps a few buffers of every encoder it opens until the process ends;
// libwayland-client keeps proxies that Qt's Wayland plugin never destroys at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\nleak:libwayland-client.so\n"; }
#endif
