// Opening files by name without waiting, and the process's descriptor budget.
//
// The agent runs every request on one worker thread, so no open may wait: a FIFO without a
// writer, or a serial device waiting for carrier, would hold every client. Opens by name go
// through openWithoutWaiting, which never blocks, whatever the name turns out to be.
//
// Descriptors are shared by files and connections. File handles may not take the last
// kDescriptorReserve descriptors of the soft limit, so a client that opens files without
// closing them cannot keep the listener from accepting new connections. Every descriptor a
// request makes passes one door, refusedByReserveOrShare (or keptWithinReserveAndShare over
// it): before it refuses, it asks the thread's reclaimer (descriptorreclaimer.h) to give
// descriptors back, so what a client left behind and nobody uses any more does not lock the
// others out.
//
// Nor may the owners that came first (the agent names one per origin, its local programs
// together one) keep the room above the reserve from one that comes later, however active
// they stay. The door keeps each descriptor it lets through against the owner the thread
// names, and lets an owner keep one more only while it then keeps at most half of what the
// other owners leave of the room above the reserve (descriptorshares.h):
//     kept after <= (room - kept by the others) / 2,  room = soft limit - kDescriptorReserve.
// What this guarantees, counted in the door's ledger of kept descriptors:
// - A lone owner keeps half the room (480 of 960 at a soft limit of 1,024).
// - An owner that holds nothing may keep half of what the others leave, however many they are
//   and however active: k owners that each take all they may leave the room halved k times.
// - After an owner keeps one, at least as many as it then keeps are left of the room: the
//   owners together never fill it.
// - An owner is never refused for the others' closed descriptors: before it refuses for the
//   share, the door forgets every owner's closed ones (at soft limits up to 4,096 all of them;
//   above, the next 4,096 numbers per refused descriptor).
// - Nor while unused holders could give room back: it then has the reclaimer end the owner's
//   own unused holders, one at a time, and, while the owner keeps less than half the room,
//   anybody's, as the reserve does. Owners that took their part and then left their holders
//   unused hold down the shares of those after them only until the reclaimer counts them unused
//   (in the agent, the terminals' idle time).
// What it does not guarantee:
// - Something for everyone: owners that each take all they may leave the room halved each
//   time, and the descriptors nobody owns (below) come out of the same room, judged by the
//   reserve alone. Measured at a soft limit of 1,024, ten active origins each taking all it
//   may, one after another, beside 23 descriptors nobody owns (the listener, 11 connections,
//   the agent's own files and pipes): 480, 240, 120, 60, 30, then 7 (what the reserve leaves:
//   the share would be 15), and from the seventh on none, the reserve refusing it. One party
//   that speaks as many owners (origins) is that many owners.
// - That an owner keeps room it holds no descriptors in: what it keeps is never taken for the
//   rule, but the room it could still take shrinks as others keep theirs.
// - Anything about descriptors nobody owns (the listener, connections, the local log, what a
//   thread without an owner makes): they are judged by the reserve alone. The rule does not
//   count them, so where they fill the descriptors the reserve refuses an owner below its half.
#pragma once

#include <cstddef>
#include <sys/types.h>

// Descriptors a file handle may never take: the top of the soft limit stays for the
// listener, connections and the local log.
constexpr int kDescriptorReserve = 64;

// open(2) of path with O_NONBLOCK, O_CLOEXEC and O_NOCTTY added to flags (a program the
// agent starts must not inherit the descriptor and with it the file's lock). On a regular file
// O_NONBLOCK is cleared again after the open, so reads and writes behave as usual; on
// anything else (FIFO, device, socket) it stays, so no later read or write waits for a peer
// either. -1 with errno on failure.
int openWithoutWaiting(char const* path, int flags, mode_t mode = 0);

// The same, for a file whose bytes are read as data (a copy or checksum source, a document):
// anything but a regular file is refused, -1 with errno EISDIR for a folder and EINVAL for a
// FIFO, device or socket (as copy_file_range refuses them).
int openRegularFile(char const* path, int flags, mode_t mode = 0);

// 0 when the descriptor is a regular file; otherwise the errno that openRegularFile refuses
// it with (or fstat's own).
int regularFileError(int descriptor);

// Clears O_NONBLOCK on a regular file and leaves it on anything else; false with errno when
// the descriptor cannot be examined or changed.
bool settleBlocking(int descriptor);

// The bytes a regular file still holds after the descriptor's position (0 when the position
// cannot be read or lies past the end); -1 when the descriptor is no regular file or cannot be
// examined. The position is left alone.
long long regularBytesLeft(int descriptor);

// Writes every byte, a write cut short continued and an interrupted one retried; false on a
// write that fails or makes no progress (errno tells which, 0 for no progress).
bool writeWhole(int descriptor, const void* data, size_t length);

// Raises the soft limit on open descriptors (RLIMIT_NOFILE) to the hard limit. True when
// the soft limit equals the hard limit afterwards.
bool raiseDescriptorLimit();

// True when descriptor, a new one, may not be kept: the calling thread's owner
// (descriptorreclaimer.h) would keep more than its share (above), or keeping it leaves fewer
// than kDescriptorReserve descriptors free under the soft limit (also when they cannot be
// counted). Before it answers true for the share, it forgets what every owner closed and then
// has the calling thread's reclaimer, when one is registered, end that owner's unused holders
// one at a time, then (while the owner keeps less than half the room) anybody's; for the
// reserve, anybody's; until there is room or there is none left to end.
// A descriptor it answers false for is kept against the thread's owner until it is closed; a
// number the kernel hands out again is the new descriptor's, whoever owns it.
bool refusedByReserveOrShare(int descriptor);

// A descriptor just made, kept when it stays within the reserve and its owner's share;
// otherwise closed again: -1 with errno EMFILE, as the system answers past its limit. -1
// passes through unchanged.
int keptWithinReserveAndShare(int descriptor);

// Owns one descriptor and closes it on every path out.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd; }
    int release() {
        const int result = fd;
        fd = -1;
        return result;
    }
    // Closes the descriptor held and keeps next: 0, or -1 when the system's close failed.
    int reset(int next = -1);

private:
    int fd;
};
