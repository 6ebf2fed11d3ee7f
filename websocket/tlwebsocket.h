// tlWebSocket: a client WebSocket connection presented through the socket interface, so that
// code written for tSocketBase can talk to an application server. The adapter owns its tWS;
// it connects with a WebSocket (woken first, see tWS::Connect), sends every buffer as one
// binary message and reads the received messages as a byte stream, message by message.
//
// There is no descriptor behind it: Handle is 0, SetHandle changes nothing, and the socket
// options, waits and address look-ups answer true without doing anything. Accept, AcceptWT and
// AcceptSslWT give the adapter itself, the one connection there is, at once. What they give is
// borrowed: whoever made the adapter owns it, and it is never deleted through an accept (a
// caller that deletes what tSocket's accepts give must not take an adapter for a listener).
#pragma once

#include <memory>

#include "sockets.h"
#include "stringz.h"
#include "tws.h"

class tlWebSocket : public tSocketBase {
public:
    // type is kept for GetType only.
    tlWebSocket(const char* host, unsigned short port, int type, bool useTLS,
                const char* applicationPath);
    // The IPv4 address in host byte order, as dotted text ("0.0.0.0" for 0); no application
    // path ("/webapp/").
    tlWebSocket(unsigned int address, unsigned short port, int type, bool useTLS);
    ~tlWebSocket() override;

    // The endpoint, for its settings (clientCAFile) and state.
    tWS& Endpoint() { return *ws; }

    int Handle() override { return 0; }
    void SetHandle(int) override {}
    int Reset() override { return 0; }
    int GetLastError() override { return lastError; }
    int GetLastErrorStr(tString&) override { return 0; }
    void SetLastError(int code, const char*) override { lastError = code; }
    void SetBlocking(bool) override {}
    bool ShutDown(int) override;
    bool Close() override;
    bool Listen(unsigned int) override;
    bool Bind() override { return true; }
    bool GetName() override { return true; }
    // Without a limit, the connect still ends after 300 seconds.
    bool Connect() override;
    bool Connect(int timeout) override;
    bool SetSockOpt(int, int, const char*, int) override { return true; }
    bool GetSockOpt(int, int, char*, int*) override { return true; }
    bool IOCtlSocket(long, unsigned int*) override { return true; }
    // Not owned by the caller: see the top of this file.
    tSocketBase* Accept() override { return this; }
    tSocketBase* AcceptWT(int) override { return this; }
    tSocketBase* AcceptSslWT(int) override { return this; }
    bool HandShakeSslWT(tSocketBase*) override { return true; }
    bool IsConnected(bool) override { return ws->established == 1; }
    int SetBlockingMode(int) override { return 0; }
    void* GetHostByAddr(int) override { return nullptr; }
    // tWS::Send of one binary message, budget 1000: the byte count, or its negative code.
    int Send(void* data, unsigned int length, int flags) override;
    // tWS::Receive, one pass at a time for at most timeout seconds (0: one pass); 0 when
    // nothing arrived in that time.
    int Receive(void* buffer, unsigned int size, int flags, int timeout) override;
    int Receive(void* buffer, unsigned int size) override { return Receive(buffer, size, 0, 0); }
    int ReceiveProt(void*, unsigned int, int, int, long) override { return 0; }
    int ReceiveLine(char*, int, int) override { return 0; }
    int ReceiveDataBlock(char*, int, int) override { return 0; }
    bool WaitForReceive(long, long) override { return true; }
    bool WaitForSend(long, long) override { return true; }
    int SendTo(sockaddr_in*, void*, unsigned int) override { return 0; }
    int ReceiveFrom(sockaddr_in*, void*, unsigned int) override { return 0; }
    unsigned short GetPort() override { return static_cast<unsigned short>(ws->GetPort()); }
    void GetIPStr(tString&) override {}
    void GetIPStrLocal(tString&) override {}
    bool GetHostAddress(tString&) override { return true; }
    bool GetAddressFromName(const char*, tString&) override { return true; }
    int GetType() override { return type; }
    bool Initialize(bool) override { return true; }
    bool isConnectionSecure() override { return false; }
    void ResetMode(int) override {}

private:
    std::unique_ptr<tWS> ws;
    tString host;
    int32_t port;
    int32_t useTLS;
    int32_t type;
    int32_t lastError = 0;
};
