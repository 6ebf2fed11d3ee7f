// TSocketClient: the client socket of one socket-client component, as its messages use it.
// Every operation is one call of the tSockClient it owns (the machinery: resolving, connecting,
// the bounded receive); this class only names the TCP and UDP connects and the message forms
// of sending and receiving.
//
// Used by the agent's worker thread only; the waits are tSockClient's (architecture: worker
// policy).
#pragma once

#include <memory>

#include "stringz.h"
#include "tbinarybuffer.h"
#include "tsockclient.h"

class TSocketClient {
public:
    // Its name lookups count against share (its terminal's, resolver.h).
    explicit TSocketClient(tLookupShare share = {});
    // Closes the connection (tSockClient's destructor).
    ~TSocketClient();
    TSocketClient(const TSocketClient&) = delete;
    TSocketClient& operator=(const TSocketClient&) = delete;

    // A TCP connection to address:port, or a UDP socket towards it; the codes of
    // tSockClient::Connect (0 connected, 1 failed, 16 open already, 100 a bad address). The
    // time-out is handed on and not used.
    int Connect(unsigned int port, const char* address, long timeout);
    int ConnectUDP(unsigned int port, const char* address, long timeout);
    int CloseConnection();
    int Reset();
    bool IsConnected();
    // The bytes of a message's block: the count sent, 0 when the send failed or the block is
    // empty, 15 without a connection.
    int Send(const void* data, int length);
    // Everything waiting (at most tSockClient::maxReceiveBlock bytes) into buffer, after a
    // wait of at most timeoutMs for the first byte; the count read.
    int Receive(TBinaryBuffer& buffer, int timeoutMs);
    // The last error's text into text; its code.
    int GetError(tString& text);

private:
    std::unique_ptr<tSockClient> socket;
};
