/*
 * Runs a listening server thread and maps the server's numeric error codes to fixed texts.
 * ConnectToPort builds a stream socket through NewSocket, and listenOn binds it with retries and
 * puts it in listen mode; the resulting code goes through OnError. Execute then loops about every
 * 600 ms until the thread is terminated or the global thread list starts clearing. Each pass
 * records memory use, runs CheckInstances (one run at a time), calls OnAcceptTimeOut and advances
 * the refresh and phase counters. On the way out it sets the listening socket's closing flag and
 * wakes any AcceptWT still blocked on it, and the destructor waits for active connections before
 * closing the socket.
 */
#include "sockserver.h"

#include <cstdio>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "tmi.h"
#include "vxbase.h"

namespace {

// Indexed by code. Kept verbatim, spelling included: clients compare these texts.
const char* const cutErrorTexts[] = {
    "Operation completed successfully.",                                 // 0
    "Operation failed.",                                                 // 1
    "The connection failed.",                                            // 2
    "The connection was rejected.",                                      // 3
    "The connection was terminated.",                                    // 4
    "The connection timed-out.",                                         // 5
    "There was no connection.",                                          // 6
    "Name lookup failed.",                                               // 7
    "Data port could not be opened.",                                    // 8
    "Accept failed.",                                                    // 9
    "The request was denied by the server.",                             // 10
    "The request is not supported by the server.",                       // 11
    "There was no response from the server.",                            // 12
    "Permission denied by the server.",                                  // 13
    "The Server failed to connect on the data port.",                    // 14
    "The socket is not opened.",                                         // 15
    "The socket is already opened or in use.",                           // 16
    "The socket creation failed.",                                       // 17
    "The socket binding to local port failed.",                          // 18
    "The socket connection failed.",                                     // 19
    "A timeout occurred.",                                               // 20
    "A receive socket error occurred.",                                  // 21
    "Winsock send command failed.",                                      // 22
    "The listen process failed.",                                        // 23
    "A client socket closure  caused a failure.",                        // 24
    "A server socket closure caused failure.",                           // 25
    "An error occurred as a result of an invalid file type.",            // 26
    "An error occurred as a result of not being able to open a file.",   // 27
    "An error occurred as a result of not being able to create a file.", // 28
    "A file read error occurred.",                                       // 29
    "A file write error occurred.",                                      // 30
    "Error trying to close file.",                                       // 31
    "There was no output file name provided, and no output file name was included with the "
    "attachment.",                                                               // 32
    "File format error.",                                                        // 33
    "Get temporary file name failed.",                                           // 34
    "An error resulted due to the buffer being too short.",                      // 35
    "An error resulted due to a NULL buffer",                                    // 36
    "An error occurred as a result of an invalid or negative response.",         // 37
    "There was no response.",                                                    // 38
    "The index value was out of range.",                                         // 39
    "The user name was invalid.",                                                // 40
    "The password was invalid.",                                                 // 41
    "This is a malformed message.",                                              // 42
    "Invalid format.",                                                           // 43
    "Not a MIME file.",                                                          // 44
    "A bad URL was given.",                                                      // 45
    "An invalid command.",                                                       // 46
    "MAIL command failed.",                                                      // 47
    "The RETR command failed.",                                                  // 48
    "The PORT command failed.",                                                  // 49
    "The LIST command failed.",                                                  // 50
    "The STOR command failed.",                                                  // 51
    "The DATA command failed.",                                                  // 52
    "The USER command failed.",                                                  // 53
    "The HELLO command failed.",                                                 // 54
    "The PASS command failed.",                                                  // 55
    "The STAT command failed.",                                                  // 56
    "The TOP command failed.",                                                   // 57
    "The UIDL command failed.",                                                  // 58
    "The DELE command failed.",                                                  // 59
    "The RSET command failed.",                                                  // 60
    "The XOVER command failed.",                                                 // 61
    "The USER command was not accepted.",                                        // 62
    "The PASS command was not accepted.",                                        // 63
    "The ACCT command was not accepted.",                                        // 64
    "The RNFR command not accepted.",                                            // 65
    "The RNTO command not accepted.",                                            // 66
    "The RCPT command failed. The specified account does not exsist.",           // 67
    "Bad article, posting rejected by server",                                   // 68
    "Posting is not allowed.",                                                   // 69
    "Posting rejected by server",                                                // 70
    "AUTHINFO USER command failed.",                                             // 71
    "AUTHINFO PASS command failed.",                                             // 72
    "The XOVER command failed.",                                                 // 73
    "Can't open message data source.",                                           // 74
    "Close message data source failed.",                                         // 75
    "Failed to write a line to the message data source.",                        // 76
    "Failed to read a line from the message data source.",                       // 77
    "There is no any attachments in the message data source.",                   // 78
    "Message body exceeds maximum length.",                                      // 79
    "Failed to add attachment to the message.",                                  // 80
    "Failed to open data source.",                                               // 81
    "Failed to close data source.",                                              // 82
    "Failed to write to the data source.",                                       // 83
    "Invalid character in the stream.",                                          // 84
    "Too many characters on one line.",                                          // 85
    "Server login failed. Username or password invalid.",                        // 86
    "NOOP command failed.",                                                      // 87
    "Command unknown or arguments invalid.",                                     // 88
    "Unknown response.",                                                         // 89
    "You must login first.",                                                     // 90
    "You must select the mailbox first.",                                        // 91
    "Unable to load the required RAS DLLs",                                      // 92
    "An error occurred during the dialing process",                              // 93
    "An error occurred when attempting to dial",                                 // 94
    "An invalid RAS handle was given",                                           // 95
    "An error occurred when performing a RAS enumeration",                       // 96
    "An invalid or non-existant RAS entry name was given",                       // 97
    "Aborted by user.",                                                          // 98
    "A bad hostname format.",                                                    // 99
    "The address is not valid.",                                                 // 100
    "The address format is not valid.",                                          // 101
    "User terminated the process.",                                              // 102
    "The authorized name server was not found.",                                 // 103
    "Failed to set the server name.",                                            // 104
    "Parameter too long.",                                                       // 105
    "Invalid value of the parameter.",                                           // 106
    "Get temorary filename failed.",                                             // 107
    "Out of memory.",                                                            // 108
    "Update of group information failed.",                                       // 109
    "No selected news group.",                                                   // 110
    "Internal error.",                                                           // 111
    "Already in use.",                                                           // 112
    "No current message set.",                                                   // 113
    "The Quote Command was empty",                                               // 114
    "The REST command is not supported by the server",                           // 115
    "Failed to load system information.",                                        // 116
    "Failed to load user information.",                                          // 117
    "with this name is alredy existing.",                                        // 118
    "with this name is alredy existing.",                                        // 119
    "Authentication failed.",                                                    // 120
    "Server not capable to do authentication (Extended SMTP needed).",           // 121
    "Authentication method is not supported, only LOGIN and NTLM are supported", // 122
    "Not found STARTTLS in server response.",                                    // 123
    "TLS not available due to temporary reason.",                                // 124
    "Error opening the certificate file.",                                       // 125
};
// Derived from the table itself, so the range test in GetCUTErrorString follows the table; the
// static_assert pins it at 126 entries, codes 0 to 125.
const int cutErrorCount = sizeof cutErrorTexts / sizeof cutErrorTexts[0];
static_assert(sizeof cutErrorTexts / sizeof cutErrorTexts[0] == 126, "codes 0 to 125");

// Per thread, so that one thread's text is not rewritten under another's feet.
thread_local char unexpectedText[50];

} // namespace

// A code from 0 to 125 returns a pointer into the static table. Any other code, say -3, formats
// "Error code (-3) is unexpected." into this thread's buffer. That text stays valid only until the
// same thread asks for another unexpected code.
char const* GetCUTErrorString(int code) {
    if (code >= 0 && code < cutErrorCount)
        return cutErrorTexts[code];
    snprintf(unexpectedText, sizeof unexpectedText, "%s (%d) %s", "Error code", code,
             "is unexpected.");
    return unexpectedText;
}

// ---------------------------------------------------------------------------------------------

tSockServer::tSockServer() : tThread(glbThreadList, 1, 0, 0) {}

// Waits up to 150 × 100 ms, about 15 s, for activeCount to drop to 0, reading it under
// activeCountLock each time. After that the socket is closed whether or not connections are still
// counted.
tSockServer::~tSockServer() {
    for (int looks = 0; looks < 150; looks++) {
        {
            // The lock is held only for the test, not through the sleep, so connection threads can
            // still decrement activeCount in the meantime.
            tCriticalSectionHold hold(activeCountLock);
            if (activeCount <= 0)
                break;
        }
        vxSleep(100);
    }
    if (listenSocket != nullptr) {
        // Reset comes before Close, then the object itself is destroyed by listenSocket.reset().
        listenSocket->Reset();
        listenSocket->Close();
        listenSocket.reset();
    }
}

// The global thread list may be absent, and that counts as not clearing. While it clears, both the
// bind retries and the Execute loop stop.
bool tSockServer::listClearing() const {
    tThreadList* list = glbThreadList;
    return list != nullptr && list->Clearing();
}

// Address 0 means every interface (or "0::0" with IPv6 by default), as the tSocket constructor
// takes it. The caller takes ownership of the new socket.
tSocketBase* tSockServer::NewSocket(unsigned int address, unsigned short port, int type) {
    return new tSocket(address, port, type);
}

tSocketBase* tSockServer::NewSocket(const char* host, unsigned short port, int type) {
    return new tSocket(host, port, type);
}

int tSockServer::ConnectToPort(unsigned short value) {
    // Drops any earlier listening socket before the new one is created, so that an old bind on the
    // same port is released first.
    listenSocket.reset();
    // The 0u literal chooses the address overload, so the server listens on every interface.
    return listenOn(NewSocket(0u, value, SOCKET_STREAM));
}

int tSockServer::ConnectToPort(unsigned short value, tString host) {
    listenSocket.reset();
    return listenOn(NewSocket(host.c_str(), value, SOCKET_STREAM));
}

// Takes ownership of socket in listenSocket. Codes: 17 when creation or resolution failed (the
// socket reports a last error), 18 when no bind attempt succeeded, 23 when listen failed, and 0 on
// success. Every failure leaves listenSocket empty.
int tSockServer::listenOn(tSocketBase* socket) {
    listenSocket.reset(socket);
    if (socket == nullptr || socket->GetLastError() != 0) {
        listenSocket.reset();
        // A null socket or a recorded error, for example EAI_AGAIN from a slow lookup, counts as
        // creation failure.
        return OnError(17);
    }
    // With bindAttempts set to 3, a port still held elsewhere is tried at once, then twice more
    // after bindPauseMs pauses. With bindAttempts 0 or less the loop never runs and the result is
    // 18.
    for (int attempt = 0; attempt < bindAttempts && !listClearing(); attempt++) {
        if (attempt > 0)
            vxSleep(bindPauseMs);
        if (!socket->Bind())
            continue;
        // The listen backlog is fixed at 5 pending connections.
        if (!socket->Listen(5)) {
            listenSocket.reset();
            return OnError(23);
        }
        // Read back from the socket, so binding to port 0 records the port the system chose.
        // Execute later uses it for the wake-up connection.
        port = socket->GetPort();
        // A linger of {on, 0 seconds} makes a close discard unsent data and reset the connection
        // instead of lingering.
        linger abort{1, 0};
        int on = 1;
        // Results of the three option calls are ignored; a failed option still leaves a listening
        // socket and code 0.
        socket->SetSockOpt(SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
                           sizeof abort);
        socket->SetSockOpt(SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
        socket->SetSockOpt(IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        return OnError(0);
    }
    listenSocket.reset();
    return OnError(18);
}

// Used only by later listenOn calls. attempts below 1 makes every listen fail with code 18.
void tSockServer::SetBindAttempts(int attempts, unsigned int pauseMs) {
    bindAttempts = attempts;
    bindPauseMs = pauseMs;
}

int tSockServer::Execute() {
    // The recovery point for the whole thread body; a fault trapped later resumes here with the
    // loop state kept in the volatile counters.
    TMANAGESIGNAL(body, RecoveryOwner(), __FILE__, __LINE__);
    // Volatile: a fault recovered inside the loop resumes with the counts as they were.
    volatile int cycle = 1;
    volatile int phaseCycle = 1;
    // Checked once per pass, so a stop request is seen within one 600 ms sleep plus the time the
    // pass's callbacks take.
    while (!Terminated() && !listClearing()) {
        // Current use is stored on every pass, and the peak only grows.
        int64_t used = vxgetusedmem();
        SetMemoryUsed(used);
        if (used > PeakMemoryUsed())
            SetPeakMemoryUsed(used);
        if (listenSocket != nullptr) {
            // A second recovery point, so a fault inside CheckInstances is trapped around that
            // call.
            TMANAGESIGNAL(check, RecoveryOwner(), __FILE__, __LINE__);
            callCheckInstances();
        }
        // Called on every pass, whether or not a socket is listening.
        OnAcceptTimeOut();
        vxSleep(600);
        cycle = cycle + 1;
        // cycle starts at 1, so the first Refresh comes after 100 passes. Each later one comes
        // after 101 passes (0 to 101), roughly a minute of 600 ms sleeps.
        if (cycle == 101) {
            Refresh();
            cycle = 0;
        }
        // Counting runs only while phase is 1. Starting from phaseCycle 1, the 60th counted pass
        // pushes it to 61 and moves phase to 2, about 36 s of sleeps, and the counter restarts at
        // 0.
        if (phase.load() == 1) {
            phaseCycle = phaseCycle + 1;
            if (phaseCycle > 60) {
                phase.store(2);
                phaseCycle = 0;
            }
        }
    }
    // Marks the thread terminated before shutdown, so later Terminate calls on this server do
    // nothing.
    Terminate(1);
    // Only a tSocket has the closing flag and busy count. A listening socket of another type skips
    // the wake-up and is only closed.
    tSocket* listening = dynamic_cast<tSocket*>(listenSocket.get());
    if (listening != nullptr) {
        // A pending AcceptWT on another thread must see the closing flag and return: a
        // throw-away connection wakes it.
        listening->SetClosing(1);
        // Repeats up to 150 times, 100 ms apart, while any AcceptWT is still in progress, because
        // one throw-away connection wakes only one waiting accept.
        for (int tries = 0; tries < 150 && listening->BusyCount() > 0; tries++) {
            if (port != 0) {
                // Connects to the loopback address at the recorded port. A port of 0 means no
                // wake-up is sent and the loop only waits.
                tSocket wake("127.0.0.1", static_cast<unsigned short>(port), SOCKET_STREAM);
                // Keeps expected failures of the wake connection off the console.
                wake.SetErrorVerbose(false);
                // An address that never resolved would trip the tSocket assertion on Connect, so
                // the connect is skipped in that case.
                if (wake.AddressLength() != 0)
                    wake.Connect();
                // Reset then Close end the throw-away socket right away; the accepting side drops
                // what it got because closing is set.
                wake.Reset();
                wake.Close();
            }
            vxSleep(100);
        }
    }
    if (listenSocket != nullptr)
        listenSocket->Close();
    return 0;
}

// Passes the request on only the first time; a repeated call on a terminated thread is ignored.
void tSockServer::Terminate(unsigned char killRequest) {
    if (!Terminated())
        tThread::Terminate(killRequest);
}

// 0 after EnableConn, 1 after DisableConn, 2 after TempDisableConn. Each setter returns the value
// it stores, and all of them go through connStatusLock.
int tSockServer::GetConnStatus() {
    tCriticalSectionHold hold(connStatusLock);
    return connStatus;
}

int tSockServer::DisableConn() {
    tCriticalSectionHold hold(connStatusLock);
    connStatus = 1;
    return 1;
}

int tSockServer::EnableConn() {
    tCriticalSectionHold hold(connStatusLock);
    connStatus = 0;
    return 0;
}

int tSockServer::TempDisableConn() {
    tCriticalSectionHold hold(connStatusLock);
    connStatus = 2;
    return 2;
}

// Stores the value without touching any socket. It takes effect for GetPort and for the wake-up
// port in Execute, and listenOn overwrites it.
int tSockServer::SetPort(int value) {
    port = value;
    return OnError(0);
}

// A nonzero stored port wins; otherwise the listening socket's own port, and 0 with no socket.
int tSockServer::GetPort() {
    if (port != 0)
        return port;
    return listenSocket != nullptr ? listenSocket->GetPort() : 0;
}

// Values outside 1 to 32000 give -1 and leave the current maximum unchanged.
int tSockServer::SetMaxConnections(int n) {
    if (n < 1 || n > 32000)
        return -1;
    maxConnections = n;
    return n;
}

// Lets only one CheckInstances run at a time. A caller that finds one running returns at once
// instead of queueing.
void tSockServer::callCheckInstances() {
    {
        tCriticalSectionHold hold(checkRunningLock);
        if (checkRunning != 0)
            return;
        checkRunning = 1;
    }
    // Runs without checkRunningLock held, so a long check does not block other callers of this
    // method; they see the flag and return.
    CheckInstances();
    tCriticalSectionHold hold(checkRunningLock);
    checkRunning = 0;
}
