// tSockClient: the client socket behind the socket-client messages. It resolves an address,
// opens a TCP connection or a UDP socket over tSocket, sends and receives, and keeps the last
// failure as a code of the client-socket code space with its text (GetCUTErrorString). It can
// also listen for and accept one connection.
//
// Every failure is answered by its code and recorded as the last error; nothing is printed by
// this class and nothing is thrown. A successful operation leaves the previous error in place.
// An operation that needs the connection socket and finds none answers 15 ("The socket is not
// opened."), unless its comment says otherwise.
//
// Waits: Connect, its name lookup included, waits at most the stored send time-out (30 s
// unless set lower; never more than maxConnectWaitMs); its own time-out argument is accepted
// and not used. The lookup itself waits at most kLookupLimitMs of that. Every connected socket
// gets the stored send and receive time-outs, so no blocking send or receive waits longer. The forms for the socket-client messages
// (SendBlock, ReceiveAvailable) wait at most their stated time and collect at most 16 MiB.
//
// One object is used by one thread at a time; the class takes no lock.
#pragma once

#include <memory>

#include <sys/socket.h>

#include "resolver.h"
#include "sockets.h"
#include "stringz.h"
#include "tbinarybuffer.h"

class tSockClient {
public:
    // Most a ReceiveAvailable collects for one reply; the rest stays in the socket.
    static constexpr int maxReceiveBlock = 16 * 1024 * 1024;
    // What ReceiveAvailable reads at a time.
    static constexpr int receiveChunk = 4095;
    // The longest a Connect waits, lookup and connect together.
    static constexpr long maxConnectWaitMs = 30000;

    tSockClient() = default;
    // Closes the connection without waiting for its peer.
    virtual ~tSockClient();
    tSockClient(const tSockClient&) = delete;
    tSockClient& operator=(const tSockClient&) = delete;

    // Connects to address:port. 16 with a connection already open; 100 for an address that
    // is not a numeric IPv4/IPv6 address and does not resolve in time, or a numeric one longer
    // than 29 characters, or a port above 65535; 17 when no socket could be made (also when
    // it would take the descriptor reserve); 1 when the connect failed or did not complete
    // within the bound (the text then holds the system error in parentheses, 110 for the
    // time-out). timeout is not used. family is stored; the address decides IPv4 or IPv6.
    // type 2 is UDP, else TCP.
    virtual int Connect(unsigned int port, const char* address, long timeout, int family, int type);
    // A socket of type bound to localAddress:localPort (not connected); 16, 100, 17 or 18.
    virtual int ConnectBound(unsigned int localPort, unsigned int unused, const char* localAddress,
                             const char* peerAddress, int family, int type);
    // A UDP socket bound to localAddress (any when null):port, peer kept for SendTo.
    virtual int CreateUDPSocket(unsigned int port, unsigned int unused, const char* peerAddress,
                                const char* localAddress);
    // Shuts down (stream sockets), closes and deletes both sockets; 1 when a shutdown or
    // close failed, else 0. A closed client answers 0. The close lingers at most 3 s for the
    // peer to take what is still queued.
    virtual int CloseConnection();
    // Listens on address (-1: any) and port; 16, 18 (bind) or 23 (listen).
    virtual int WaitForConnect(unsigned short port, int backlog, short unused,
                               unsigned long address);
    // 0 when a connection is waiting within seconds, else 1 (recorded).
    virtual int WaitForAccept(long seconds);
    // Accepts the next connection as the connection socket (an open one is closed first).
    virtual int AcceptConnection();
    // One send: the bytes sent, 0 when it failed. A length below 1 means the text length of
    // data.
    virtual int Send(const void* data, int length);
    // The text in pieces of at most chunk bytes, each followed by CR LF; the total sent.
    virtual int SendAsLine(const char* text, int length, int chunk);
    // A datagram of length bytes to the stored peer; length becomes the count sent. 22 on
    // failure.
    virtual int SendTo(const void* data, int& length);
    // 0 when the socket can send within the time, else 1 (recorded).
    virtual int WaitForSend(long seconds, long microseconds);
    // One receive of at most size bytes; with timeout (seconds) above 0 only when data
    // arrives within it (else 0).
    virtual int Receive(void* buffer, int size, int timeout);
    // One line up to and including its LF, at most size - 1 bytes, never taking more from the
    // socket than the line. 0 without a connection.
    virtual int ReceiveLine(char* buffer, int size, int timeout);
    // Reads and drops what is waiting; 0.
    virtual int ClearReceiveBuffer();
    // One datagram within timeout seconds (20 when none, 21 on failure); size becomes its
    // length.
    virtual int ReceiveFrom(void* buffer, int& size, unsigned long timeout);
    // 0 when data is there within the time, 1 when none came; nothing recorded.
    virtual int WaitForReceive(long seconds, long microseconds);
    // The last error's text into text; its code.
    virtual int GetLastError(tString& text);
    // Records code with its text (and, while errno is set and a connection socket exists, the
    // socket's error in parentheses); 0 changes nothing. Returns code.
    virtual int OnError(int code);
    virtual bool SendFileStatus(int) { return !IsAborted(); }
    virtual bool ReceiveFileStatus(int) { return !IsAborted(); }
    virtual bool IsAborted() { return false; }
    virtual void OnAsyncNotify(int, int) {}
    virtual void OnAsyncGetNameNotify(int) {}
    virtual void OnAsyncGetAddressNotify(int) {}
    virtual tSocket* NewSocket(unsigned int address, unsigned short port, int type);
    virtual tSocket* NewSocket(const char* host, unsigned short port, int type);

    // The forms the socket-client messages use, one call per message.
    //
    // The bytes of a message's block: 15 without a connection, 0 for an empty block (nothing
    // is sent), else as Send.
    int SendBlock(const void* data, int length);
    // Everything waiting, up to limit bytes, into out (a block of the C allocator, replaced;
    // emptied when nothing came). With timeoutMs above 0 it first waits that long for data;
    // nothing in time answers 0 and leaves out as it was. The bytes read.
    int ReceiveAvailable(TBinaryBuffer& out, int timeoutMs, int limit = maxReceiveBlock);

    int SetReceiveTimeOut(long milliseconds);
    long GetReceiveTimeOut() const { return receiveTimeOut; }
    int SetSendTimeOut(long milliseconds);
    long GetSendTimeOut() const { return sendTimeOut; }
    // FIONBIO on the connection socket; 0 (stored) or 1.
    int SetBlockingMode(int mode);
    int GetBlockingMode() const { return blockingMode; }
    // At least one byte can be read. Without a connection: false, last error 15.
    bool IsDataWaiting();
    int GetMaxSend();
    int GetMaxReceive();
    bool SetMaxSend(int size);
    bool SetMaxReceive(int size);
    // Reverse lookup of an IPv4 address text: 0, 7 (not found) or 35 (too long).
    int GetNameFromAddress(const char* address, char* buffer, int size);
    // The IPv4 address text of a name (the part after its last "@"): 0, 7 (also when the
    // lookup took longer than limitMs, or could not start: the lookup share's slots are taken)
    // or 35.
    int GetAddressFromName(const char* name, char* buffer, int size,
                           int limitMs = kLookupLimitMs);
    // The share of the lookup slots this client's name lookups count against (its terminal's);
    // the process's own until set.
    void SetLookupShare(tLookupShare share) { lookups = share; }
    // A numeric IPv4 or IPv6 address.
    static bool IsIPAddress(const char* text);
    int GetHostAddress(char* buffer, int size, int flag);
    bool IsConnected();
    // Abortive close of the connection; 15 without one.
    int Reset();
    unsigned int GetRemotePort() const { return remotePort; }
    unsigned int GetLocalPort() const { return localPort; }
    unsigned int GetAcceptPort() const { return acceptPort; }
    tSocket* GetSocket() const { return connection.get(); }
    const char* GetHostAddressText() const { return hostAddress; }
    bool SetSocketOption(int option, long value);
    bool GetSocketOption(int option, int& value);

private:
    // CloseConnection's work; lingering lets the close wait up to 3 s for the peer.
    int closeSockets(bool lingering);
    long connectLimitMs() const;
    void applyTimeOuts();
    void takePorts(tSocket* socket, bool remoteFromSocket);
    int storePeer(const char* peer);
    // A socket-level option of the connection socket, set or read; false without one.
    bool socketOption(bool set, int option, void* value, socklen_t length);

    unsigned int remotePort = 0;
    unsigned int localPort = 0;
    unsigned int acceptPort = 0;
    char hostAddress[30] = {};
    int family = 2;
    int socketType = SOCKET_STREAM;
    std::unique_ptr<tSocket> connection;
    std::unique_ptr<tSocket> listening;
    int blockingMode = 0;
    int lastError = 0;
    tString lastErrorText;
    long sendTimeOut = 30000;
    long receiveTimeOut = 30000;
    tLookupShare lookups;
};

// How many of count peeked bytes ReceiveLine takes: up to and including the first LF
// (lineEnded true), or all of them.
int SockClientLineTake(const char* peeked, int count, bool& lineEnded);
