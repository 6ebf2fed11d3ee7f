#include "tsocketclient.h"

namespace {

// The address family handed to tSockClient::Connect; the address text itself decides between
// IPv4 and IPv6.
constexpr int familyInet = 2;

} // namespace

TSocketClient::TSocketClient() : socket(std::make_unique<tSockClient>()) {}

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
