#include "tsocketclient.h"

#include <cstdlib>

namespace {

// The address family handed to tSockClient::Connect; the address text itself decides between
// IPv4 and IPv6.
constexpr int familyInet = 2;

// PLEXA_SOCKETWAIT (milliseconds, 1 to the default) lowers the connect, send and receive bound
// of every component; kept for tests, which cannot wait out 30 s for each slow peer.
long socketWaitMs() {
    const char* value = std::getenv("PLEXA_SOCKETWAIT");
    if (value == nullptr)
        return 0;
    char* end = nullptr;
    const long wait = std::strtol(value, &end, 10);
    return end != value && *end == 0 && wait > 0 && wait < tSockClient::maxConnectWaitMs ? wait
                                                                                         : 0;
}

} // namespace

TSocketClient::TSocketClient(tLookupShare share) : socket(std::make_unique<tSockClient>()) {
    socket->SetLookupShare(share);
    static const long lowered = socketWaitMs();
    if (lowered > 0) {
        socket->SetSendTimeOut(lowered);
        socket->SetReceiveTimeOut(lowered);
    }
}

TSocketClient::~TSocketClient() = default;

int TSocketClient::Connect(unsigned int port, const char* address, long timeout) {
    return socket->Connect(port, address, timeout, familyInet, SOCKET_STREAM);
}

int TSocketClient::ConnectUDP(unsigned int port, const char* address, long timeout) {
    return socket->Connect(port, address, timeout, familyInet, SOCKET_DATAGRAM);
}

int TSocketClient::CloseConnection() {
    return socket->CloseConnection();
}

int TSocketClient::Reset() {
    return socket->Reset();
}

bool TSocketClient::IsConnected() {
    return socket->IsConnected();
}

int TSocketClient::Send(const void* data, int length) {
    return socket->SendBlock(data, length);
}

int TSocketClient::Receive(TBinaryBuffer& buffer, int timeoutMs) {
    return socket->ReceiveAvailable(buffer, timeoutMs);
}

int TSocketClient::GetError(tString& text) {
    return socket->GetLastError(text);
}
