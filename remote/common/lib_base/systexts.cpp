/*
 * Answers small questions about the running system and holds the application server's identity.
 * Errno values and operating-system kinds become text through bounds-checked lookups in fixed
 * tables. A host name becomes IPv4 text in one of three ways: a loopback check, a numeric parse,
 * or a reentrant name-server query run under a time limit. The server identity lives in file-level
 * buffers; setAPversion fills them once from the edition table, and the getters return those
 * buffers themselves. tVXTimer measures wall-clock seconds between Start and Stop, and tCallTimer
 * wraps one to print BEGIN, RUN and END trace lines stamped with the thread id and the local time
 * of day.
 */
#include "systexts.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

#include "resolver.h"
#include "vxbase.h"

tCriticalSection crgethostbyname;

namespace {

char const* const unknownErrno = "UNKNOW ERROR (UNIX)";

// Texts by errno value, 0 to 122; the gaps of the table read as unknown.
char const* const errnoTexts[] = {
    "Success",                                         // 0
    "Operation not permitted",                         // 1
    "No such file or directory",                       // 2
    "No such process",                                 // 3
    "Interrupted system call",                         // 4
    "I/O error",                                       // 5
    "No such device or address",                       // 6
    "Arg list too long",                               // 7
    "Exec format error",                               // 8
    "Bad file number",                                 // 9
    "No child processes",                              // 10
    "Operation would block",                           // 11
    "Out of memory",                                   // 12
    "Permission denied",                               // 13
    "Bad address",                                     // 14
    "Block device required",                           // 15
    "Device or resource busy",                         // 16
    "File exists",                                     // 17
    "Cross-device link",                               // 18
    "No such device",                                  // 19
    "Not a directory",                                 // 20
    "Is a directory",                                  // 21
    "Invalid argument",                                // 22
    "File table overflow",                             // 23
    "Too many open files",                             // 24
    "Not a typewriter",                                // 25
    "Text file busy",                                  // 26
    "File too large",                                  // 27
    "No space left on device",                         // 28
    "Illegal seek",                                    // 29
    "Read-only file system",                           // 30
    "Too many links",                                  // 31
    "Broken pipe",                                     // 32
    "Math argument out of domain of func",             // 33
    "Math result not representable",                   // 34
    "Resource deadlock would occur",                   // 35
    "File name too long",                              // 36
    "No record locks available",                       // 37
    "Function not implemented",                        // 38
    "Directory not empty",                             // 39
    "Too many symbolic links encountered",             // 40
    "UNKNOW ERROR (UNIX)",                             // 41
    "No message of desired type",                      // 42
    "Identifier removed",                              // 43
    "Channel number out of range",                     // 44
    "Level 2 not synchronized",                        // 45
    "Level 3 halted",                                  // 46
    "Level 3 reset",                                   // 47
    "Link number out of range",                        // 48
    "Protocol driver not attached",                    // 49
    "No CSI structure available",                      // 50
    "Level 2 halted",                                  // 51
    "Invalid exchange",                                // 52
    "Invalid request descriptor",                      // 53
    "Exchange full",                                   // 54
    "No anode",                                        // 55
    "Invalid request code",                            // 56
    "Invalid slot",                                    // 57
    "UNKNOW ERROR (UNIX)",                             // 58
    "Bad font file format",                            // 59
    "Device not a stream",                             // 60
    "No data available",                               // 61
    "Timer expired",                                   // 62
    "Out of streams resources",                        // 63
    "Machine is not on the network",                   // 64
    "Package not installed",                           // 65
    "Object is remote",                                // 66
    "Link has been severed",                           // 67
    "Advertise error",                                 // 68
    "Srmount error",                                   // 69
    "Communication error on send",                     // 70
    "Protocol error",                                  // 71
    "Multihop attempted",                              // 72
    "RFS specific error",                              // 73
    "Not a data message",                              // 74
    "Value too large for defined data type",           // 75
    "Name not unique on network",                      // 76
    "File descriptor in bad state",                    // 77
    "Remote address changed",                          // 78
    "Can not access a needed shared library",          // 79
    "Accessing a corrupted shared library",            // 80
    ".lib section in a.out corrupted",                 // 81
    "Attempting to link in too many shared libraries", // 82
    "Cannot exec a shared library directly",           // 83
    "Illegal byte sequence",                           // 84
    "Interrupted system call should be restarted",     // 85
    "Streams pipe error",                              // 86
    "Too many users",                                  // 87
    "Socket operation on non-socket",                  // 88
    "Destination address required",                    // 89
    "Message too long",                                // 90
    "Protocol wrong type for socket",                  // 91
    "Protocol not available",                          // 92
    "Protocol not supported",                          // 93
    "Socket type not supported",                       // 94
    "Operation not supported on transport endpoint",   // 95
    "Protocol family not supported",                   // 96
    "Address family not supported by protocol",        // 97
    "Address already in use",                          // 98
    "Cannot assign requested address",                 // 99
    "Network is down",                                 // 100
    "Network is unreachable",                          // 101
    "Network dropped connection because of reset",     // 102
    "Software caused connection abort",                // 103
    "Connection reset by peer",                        // 104
    "No buffer space available",                       // 105
    "Transport endpoint is already connected",         // 106
    "Transport endpoint is not connected",             // 107
    "Cannot send after transport endpoint shutdown",   // 108
    "Too many references: cannot splice",              // 109
    "Connection timed out",                            // 110
    "Connection refused",                              // 111
    "Host is down",                                    // 112
    "No route to host",                                // 113
    "Operation already in progress",                   // 114
    "Operation now in progress",                       // 115
    "Stale NFS file handle",                           // 116
    "Structure needs cleaning",                        // 117
    "Not a XENIX named type file",                     // 118
    "No XENIX semaphores available",                   // 119
    "Is a named type file",                            // 120
    "Remote I/O error",                                // 121
    "Quota exceeded",                                  // 122
};

// Operating-system kinds by number; this build is always kind 5.
char const* const osNames[] = {
    "Unknow",                 // 0
    "Windows 95",             // 1
    "Windows 98",             // 2
    "Windows NT 4",           // 3
    "Windows NT 5",           // 4
    "Linux",                  // 5
    "Solaris",                // 6
    "HP-UX",                  // 7
    "ALPHA",                  // 8
    "AIX",                    // 9
    "HP-IA64",                // 10
    "AS400",                  // 11
    "S390",                   // 12
    "Windows 2000",           // 13
    "PPC",                    // 14
    "Windows ME",             // 15
    "Windows XP",             // 16
    "Windows Server 2003",    // 17
    "Windows Vista",          // 18
    "Windows Server 2008",    // 19
    "Windows 7",              // 20
    "Windows Server 2008 R2", // 21
    "Windows 8",              // 22
    "Windows Server 2012",    // 23
    "Windows 8.1",            // 24
    "Windows Server 2012 R2", // 25
    "Windows 10",             // 26
    "Windows Runtime",        // 27
    "Windows Server 2016",    // 28
    "Windows 11",             // 29
    "Windows Server 2019",    // 30
    "Windows Server 2022",    // 31
};

// The one kind OsType reports; as an index into osNames it gives "Linux".
const int osLinux = 5;

// The maker's server editions. A letter outside the table takes the default INI name and a
// prefix made of that name's first three letters.
struct Edition {
    // Compared after setAPversion has upper-cased its argument, so a letter in the table must be
    // upper case to ever match.
    char letter;
    char const* iniName;
    char const* prefix;
    char const* displayPrefix;
};
const Edition editions[] = {
    {'S', "appserver.ini", "APS", "AppServer"},
};
char const* const defaultIniName = "appserver.ini";
// Size of each identity buffer below; copyName keeps at most 255 bytes of text plus the
// terminating NUL.
const size_t identitySize = 256;

// 0 means no edition is set yet. setAPversion acts only while it is 0, so a call with 0 leaves it
// settable.
char ap_version = 0;
char apIniName[identitySize] = "";
// Both prefixes read "APP" and the INI name reads empty until setAPversion or setAPIniName runs.
char apPrefix[identitySize] = "APP";
char apDisplayPrefix[identitySize] = "APP";

// Bounded copy that always leaves a terminated text.
void copyName(char* dest, char const* source) {
    // A null source gives an empty text. snprintf writes at most identitySize bytes, NUL included,
    // so a longer source is cut at 255 bytes.
    std::snprintf(dest, identitySize, "%s", source ? source : "");
}

unsigned int threadId() {
    // The kernel's id of the calling thread, printed in every tCallTimer trace line.
    return static_cast<unsigned int>(gettid());
}

} // namespace

char const* GetOSerrnoStr(int error) {
    // errnoTexts has 123 entries, so only 0 to 122 index it; for example 123 or -1 gives the
    // unknown text.
    if (error < 0 || error >= static_cast<int>(sizeof errnoTexts / sizeof errnoTexts[0]))
        return unknownErrno;
    return errnoTexts[error];
}

int OsType() {
    return osLinux;
}

char const* OsName() {
    // Bounds-checked against the 32 names, so a kind outside 0 to 31 gives "Undefined" instead of
    // indexing past osNames.
    int kind = OsType();
    if (kind < 0 || kind >= static_cast<int>(sizeof osNames / sizeof osNames[0]))
        return "Undefined";
    return osNames[kind];
}

tString& vxinet_ntoa(in_addr address, tString& out) {
    unsigned char const* bytes = reinterpret_cast<unsigned char const*>(&address.s_addr);
    out.sprintf("%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
    return out;
}

// Each branch writes out only on success. A null name, an IPv6 literal, a timeout or an empty
// answer leave out untouched, and the result then reports whatever out already held.
bool vxgethostipv4byname(char const* name, tString& out, int limitMs, tLookupShare share) {
    in_addr numeric{};
    in6_addr ipv6{};
    // Checked before the numeric parse, so a loopback name is answered without a lookup.
    if (name != nullptr && isLoopbackName(name)) {
        out = "127.0.0.1";
    } else if (name != nullptr && inet_pton(AF_INET, name, &numeric) == 1) {
        // A dotted IPv4 literal is written back through vxinet_ntoa from its parsed bytes.
        vxinet_ntoa(numeric, out);
    } else if (name != nullptr && inet_pton(AF_INET6, name, &ipv6) != 1) {
        // On a thread of its own, waited for at most limitMs: a name server that never
        // answers must not hold the caller. The reentrant call, so no lock is held while the
        // name server is waited for; the answer is owned by the lookup, which may outlive
        // this call.
        auto answer = std::make_shared<std::string>();
        // Copied into a std::string so the lambda owns the name even if the caller's pointer is
        // gone before the lookup ends.
        const std::string wanted = name;
        bool answered = runLookupWithin(
            [answer, wanted] {
                // Starts with 8 KiB of scratch, where gethostbyname_r keeps the names, aliases and
                // addresses it returns.
                std::vector<char> scratch(8192);
                hostent entry{};
                hostent* found = nullptr;
                int error = 0;
                int result;
                // On ERANGE the scratch doubles and the call is repeated: 8 KiB, 16 KiB and so on
                // up to 1 MiB. An ERANGE at 1 MiB ends the loop with result not 0, so no answer is
                // taken.
                while ((result = gethostbyname_r(wanted.c_str(), &entry, scratch.data(),
                                                 scratch.size(), &found, &error)) == ERANGE &&
                       scratch.size() < 1024 * 1024)
                    scratch.resize(scratch.size() * 2);
                // Only an AF_INET entry is used, so h_addr_list[0] holds four bytes. Another
                // family or an empty list leaves answer empty.
                if (result == 0 && found != nullptr && found->h_addrtype == AF_INET &&
                    found->h_addr_list != nullptr && found->h_addr_list[0] != nullptr) {
                    unsigned char const* bytes =
                        reinterpret_cast<unsigned char const*>(found->h_addr_list[0]);
                    char text[16];
                    snprintf(text, sizeof text, "%i.%i.%i.%i", bytes[0], bytes[1], bytes[2],
                             bytes[3]);
                    *answer = text;
                }
            },
            limitMs, share);
        // An empty answer means the lookup ran but found no IPv4 address; out then keeps its
        // earlier text.
        if (answered && !answer->empty())
            out = answer->c_str();
    }
    // Also true when nothing resolved but out already held text before the call.
    return out.Length() != 0;
}

char const* vxinet_ntop(int family, void const* address, char* buffer, unsigned int size) {
    return inet_ntop(family, address, buffer, size);
}

tm* vxlocaltime(long const* time, tm* result) {
    // Reentrant form: the breakdown goes into the caller's tm rather than a shared static one, so
    // concurrent callers do not overwrite each other.
    return localtime_r(time, result);
}

tm* vxgmtime(long const* time, tm* result) {
    return gmtime_r(time, result);
}

char const* getDefaultServerTitle() {
    return "Application Server";
}

char getAPversion() {
    return ap_version;
}

// A call with 0 stores 0, takes the default branch below and leaves the edition settable by a
// later call.
void setAPversion(char edition) {
    // Once a non-zero letter is stored, the edition is fixed and later calls return here.
    if (ap_version != 0)
        return;
    // Passed through unsigned char so that bytes above 127 are valid input for toupper; for
    // example 's' becomes 'S' and matches the table.
    ap_version = static_cast<char>(std::toupper(static_cast<unsigned char>(edition)));
    for (Edition const& e : editions) {
        // A match copies all three names from the table entry and stops.
        if (e.letter == ap_version) {
            copyName(apIniName, e.iniName);
            copyName(apPrefix, e.prefix);
            copyName(apDisplayPrefix, e.displayPrefix);
            return;
        }
    }
    // Reached for a letter not in the table, for example 'X'. The first three letters of
    // "appserver.ini", upper-cased, give "APP" for both prefixes. prefix starts zeroed, so the
    // text ends after the third letter.
    char prefix[4] = {0};
    for (int i = 0; i < 3 && defaultIniName[i]; ++i)
        prefix[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(defaultIniName[i])));
    copyName(apIniName, defaultIniName);
    copyName(apPrefix, prefix);
    copyName(apDisplayPrefix, prefix);
}

char const* getAPIniName() {
    // Empty until setAPversion or setAPIniName fills the buffer.
    return apIniName;
}

// Rewrites the same buffer getAPIniName returns, so pointers handed out earlier now see the new
// name.
void setAPIniName(char const* name) {
    // Bounded: a longer name is cut rather than written past the 256-byte field.
    copyName(apIniName, name);
}

char const* getAPPrefix() {
    return apPrefix;
}

char const* getDisplayPrefix() {
    return apDisplayPrefix;
}

void updateDisplayPrefix() {}

// ---------------------------------------------------------------------------------------------
// Timers

tVXTimer::tVXTimer() : start{}, stop{}, elapsed(0) {}

void tVXTimer::Start() {
    // Only the start is recorded; Elapsed keeps the value of the last Stop until Stop runs again.
    gettimeofday(&start, nullptr);
}

double tVXTimer::Stop() {
    gettimeofday(&stop, nullptr);
    // Every Stop measures from the same Start, so repeated Stops give growing totals, not laps.
    elapsed = ElapsedSeconds(start, stop);
    return elapsed;
}

double tVXTimer::ElapsedSeconds(timeval const& start, timeval const& now) {
    // Both branches give the same value; the second borrows a second first. Start 10 s 900000 µs
    // and now 12 s 100000 µs give (12 - 10 - 1) + (100000 - 900000 + 1000000) / 1000000 = 1.2 s.
    if (now.tv_usec >= start.tv_usec)
        return static_cast<double>(now.tv_sec - start.tv_sec) +
               static_cast<double>(now.tv_usec - start.tv_usec) / 1000000.0;
    return static_cast<double>(now.tv_sec - start.tv_sec - 1) +
           static_cast<double>(now.tv_usec - start.tv_usec + 1000000) / 1000000.0;
}

tCallTimer::tCallTimer(char const* name, char const* file, unsigned int line)
    : name(name ? name : ""), file(file), line(line) {
    // Printed before timer.Start, so the time spent printing the BEGIN line is not counted.
    vxprintf("[Thread %u][%.3f] BEGIN (%s)             (%s:%u)\n", threadId(), seconds(),
             this->name.c_str(), file ? file : "", line);
    timer.Start();
}

tCallTimer::~tCallTimer() {
    // Stopped before printing, so the END figure leaves out the print itself.
    double elapsed = timer.Stop();
    vxprintf("[Thread %u][%.3f] END   (%s) in %4.3f (%s:%u)\n", threadId(), seconds(), name.c_str(),
             elapsed, file ? file : "", line);
}

void tCallTimer::Run(char const* ignored, char const* file, unsigned int line) {
    // Stops the same timer without restarting it, so each RUN line shows seconds since
    // construction. The first argument is not used.
    double elapsed = timer.Stop();
    vxprintf("[Thread %u][%.3f] RUN   (%s)    %4.3f (%s:%u)\n", threadId(), seconds(), name.c_str(),
             elapsed, file ? file : "", line);
}

double tCallTimer::seconds() {
    // Local time of day from the current second plus microseconds. At 13:05:07 with 250000 µs it
    // gives 13*3600 + 5*60 + 7 + 0.25 = 47107.25, and it falls back to 0 at midnight.
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    // Copied into a long because vxlocaltime takes a pointer to long.
    long time = now.tv_sec;
    vxlocaltime(&time, &local);
    return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
           static_cast<double>(now.tv_usec) / 1000000.0;
}
