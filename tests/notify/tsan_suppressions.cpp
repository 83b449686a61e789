#if defined(__SANITIZE_THREAD__)
// Qt, libdbus, GLib and libpulse are not built with ThreadSanitizer, so it cannot see
// their own locking and reports their internal hand-overs as races; only our code is
// checked.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6DBus.so.6\n"
           "called_from_lib:libdbus-1.so.3\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "race:libQt6Core.so.6\n"
           "race:libQt6DBus.so.6\n"
           "race:libdbus-1.so.3\n"
           "race:libglib-2.0.so.0\n"
           "race:libpulsecommon*.so\n"
           "deadlock:libdbus-1.so.3\n"
           "deadlock:libQt6Core.so.6\n";
}
#endif
