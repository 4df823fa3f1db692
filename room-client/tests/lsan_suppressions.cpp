// GLib grows its quark table by copying it into a bigger block and keeping the old one on
// purpose (readers on other threads may still hold it); GStreamer registers enough quarks
// for that to happen, and the first block shows up as a leak. With fast unwinding the
// report ends at GLib's g_malloc, so the suppression can only name GLib itself: leaks of
// memory GLib allocates directly are not reported in this test binary.
// The DTLS elements of a WebRTC pipeline hold an OpenSSL certificate and key that are
// freed when the last reference goes, which can be a streaming thread still winding down
// when the process exits; those reports end in libcrypto. The tests speak plain ws to
// the stand-in room service, so nothing of ours allocates through OpenSSL here.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\nleak:libcrypto.so\n"; }
