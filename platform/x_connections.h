#pragma once
// Xlib keeps process-wide state that GTK's tray thread and the rest of the
// program share: XOpenDisplay holds Xlib's global lock until the server
// accepts the connection, which a server grabbed by GDK's set-up never does
// while GDK itself waits for that lock; and the error handler is one for the
// whole process. So every X connection of the program is opened, and every
// Xlib handler set, holding this lock, and the tray thread holds it whenever
// GTK is not waiting in poll: no grab of ours is ever held while another
// thread opens a connection, and no two threads swap handlers at once.
// The lock is recursive for the thread that holds it.
struct _XDisplay;  // Xlib's Display

void lockXConnections();
void unlockXConnections();
// Releases every level the calling thread holds (GTK's poll); returns them.
int releaseXConnections();
// Takes the lock again with the levels releaseXConnections returned.
void retakeXConnections(int levels);
// True when the calling thread holds the lock.
bool xConnectionsHeldHere();

// Holds the lock for a scope.
class XConnectionsHeld {
public:
    XConnectionsHeld() { lockXConnections(); }
    ~XConnectionsHeld() { unlockXConnections(); }
    XConnectionsHeld(const XConnectionsHeld&) = delete;
    XConnectionsHeld& operator=(const XConnectionsHeld&) = delete;
};

// Puts the program's one X error handler in place (again, after a library
// put its own in): errors of quiet connections are dropped, all others go to
// the handler that was in place before (SDL's or GDK's).
void installXErrorHandler();
// Errors of this connection (windows of other programs vanish between two
// requests) are expected and must not end the program.
void keepXConnectionQuiet(_XDisplay* display);
