// Small answers about the running system: errno texts, the operating-system name, IPv4
// address texts and host-name look-up, thread-safe time breakdown, a call timer that traces
// how long a piece of code runs, and the identity of the application server the library
// serves.
#pragma once

#include <ctime>
#include <netinet/in.h>
#include <sys/time.h>

#include "critsec.h"
#include "resolver.h"
#include "stringz.h"

// Kept for callers of the classic look-up, whose result is shared; vxgethostipv4byname
// uses the reentrant form and does not take it.
extern tCriticalSection crgethostbyname;

// The fixed text of an errno value; "UNKNOW ERROR (UNIX)" outside the table.
char const* GetOSerrnoStr(int error);

// The operating-system kind of this build (5, "Linux") and its name.
int OsType();
char const* OsName();

// The IPv4 address as "%d.%d.%d.%d", its bytes in memory (network) order.
tString& vxinet_ntoa(in_addr address, tString& out);
// Resolves name and sets out to its first IPv4 address; out is left as it was when the name
// does not resolve within limitMs (kLookupLimitMs unless given), or when the lookup cannot
// start because the pool or share's slots are taken (resolver.h). A loopback name
// (isLoopbackName) is 127.0.0.1 and a numeric address is itself (an IPv6 one has no IPv4
// address): both are answered at once, without a lookup. True when out is not empty
// afterwards.
bool vxgethostipv4byname(char const* name, tString& out, int limitMs = kLookupLimitMs,
                         tLookupShare share = {});
char const* vxinet_ntop(int family, void const* address, char* buffer, unsigned int size);

// localtime_r and gmtime_r.
tm* vxlocaltime(long const* time, tm* result);
tm* vxgmtime(long const* time, tm* result);

// Identity of the application server: the edition letter (0 until set), the server INI file
// name (empty until set) and the edition and display prefixes.
char const* getDefaultServerTitle();
char getAPversion();
// Only the first call sets the edition; later calls change nothing.
void setAPversion(char edition);
char const* getAPIniName();
// The name is cut to 255 bytes.
void setAPIniName(char const* name);
char const* getAPPrefix();
char const* getDisplayPrefix();
void updateDisplayPrefix();

// Wall-clock stopwatch.
class tVXTimer {
public:
    tVXTimer();
    virtual ~tVXTimer() {}

    void Start();
    // Records the stop time and returns the seconds since Start.
    double Stop();
    double Elapsed() const { return elapsed; }

    // Seconds from start to now, borrowing a second when the microseconds went down.
    static double ElapsedSeconds(timeval const& start, timeval const& now);

private:
    timeval start;
    timeval stop;
    double elapsed;
};

// Prints a BEGIN line when made, a RUN line for each Run and an END line with the elapsed
// seconds when destroyed.
class tCallTimer {
public:
    tCallTimer(char const* name, char const* file, unsigned int line);
    virtual ~tCallTimer();
    tCallTimer(const tCallTimer&) = delete;
    tCallTimer& operator=(const tCallTimer&) = delete;

    void Run(char const* ignored, char const* file, unsigned int line);

    // The local time of day in seconds, microseconds included.
    static double seconds();

private:
    tVXTimer timer;
    tString name;
    char const* file;
    unsigned int line;
};
