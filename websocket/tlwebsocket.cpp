/*
 * Adapts a tWS client connection to the tSocketBase calls. The constructors keep the host, port
 * and TLS choice, and Connect opens the WebSocket with them. Send writes each buffer as one binary
 * message, and Receive calls tWS::Receive until a code other than -88 comes back or the seconds
 * run out. Close, ShutDown and Listen pass on to the endpoint and answer true whatever it reports.
 */
#include "tlwebsocket.h"

#include <chrono>
#include <climits>
#include <cstdio>

namespace {

// tWS::Send takes 10 from this for each pass it waits, so a send not written within 100 passes
// ends with -98.
constexpr int SendBudget = 1000;

tString dottedAddress(unsigned int address) {
    char text[16];
    snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
             (address >> 8) & 0xFF, address & 0xFF);
    return tString(text);
}

} // namespace

tlWebSocket::tlWebSocket(const char* host, unsigned short port, int type, bool useTLS,
                         const char* applicationPath)
    : ws(std::make_unique<tWS>()), host(host ? host : ""), port(port), useTLS(useTLS ? 1 : 0),
      type(type) {
    ws->applicationPath = applicationPath ? applicationPath : "";
}

tlWebSocket::tlWebSocket(unsigned int address, unsigned short port, int type, bool useTLS)
    : ws(std::make_unique<tWS>()), host(dottedAddress(address)), port(port),
      useTLS(useTLS ? 1 : 0), type(type) {}

tlWebSocket::~tlWebSocket() = default;

bool tlWebSocket::Connect() {
    return Connect(0);
}

bool tlWebSocket::Connect(int timeout) {
    ws->pollTimeout = 0;
    return ws->Connect(host.c_str(), port, timeout > 0 ? timeout : 0, useTLS != 0, "", false) == 0;
}

int tlWebSocket::Send(void* data, unsigned int length, int flags) {
    // tWS::Send takes an int length, so a larger one is refused with the same -99 as its other
    // failures.
    if (length > static_cast<unsigned int>(INT_MAX))
        return -99;
    return ws->Send(data, static_cast<int>(length), ws->ClientConnectionId(), SendBudget,
                    LWS_WRITE_BINARY);
}

int tlWebSocket::Receive(void* buffer, unsigned int size, int flags, int timeout) {
    // The time-out is in seconds, as a socket's is: one pass at a time until it has passed.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(timeout > 0 ? timeout : 0);
    const int length = size > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    int connectionId = 0;
    for (;;) {
        int result = ws->Receive(buffer, length, connectionId, 0);
        // -88 means nothing yet; data and every other code go straight back. With timeout 0 the
        // deadline has already passed, so only one pass is made.
        if (result != -88)
            return result;
        if (std::chrono::steady_clock::now() >= deadline)
            return 0;
    }
}

bool tlWebSocket::Close() {
    ws->CloseConnection(ws->ClientConnectionId());
    return true;
}

bool tlWebSocket::ShutDown(int) {
    return Close();
}

bool tlWebSocket::Listen(unsigned int) {
    ws->StartServer(0, false);
    return true;
}
