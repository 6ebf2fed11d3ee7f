// The socket-client hook: each message of its handle is one call of its client socket. The
// handlers' answers without a connection, the choice of TCP or UDP by nSockType, a round trip
// through the reply fields, and the messages it does not take.
#include "tsocketclienthook.h"

#include "messagecatalogue.h"
#include "receivemessagebasefactory.h"
#include "testsupport.h"
#include "tterminalmessagehook.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using testsupport::LoopbackListener;
using testsupport::LoopbackUdpPeer;

// Every helper addresses messages to this handle unless told otherwise; the hook under test is
// built with it.
constexpr unsigned short handle = 9;

// Creates the message through the factory with its class's id and the given handle, and owns it as
// its concrete type.
template <class Message> std::unique_ptr<Message> make(vxhandlec to = handle) {
    return std::unique_ptr<Message>(
        static_cast<Message*>(ReceiveMessageBaseFactory(Message::messageId, to)));
}

// Targets the loopback address. nRet starts at -7 so that a test can tell whether any handler
// wrote it.
std::unique_ptr<MESSAGE_VX_SOCKETCLIENTCONNECT> connectMessage(int port, vxint sockType,
                                                               vxhandlec to = handle) {
    auto message = make<MESSAGE_VX_SOCKETCLIENTCONNECT>(to);
    message->nPort = port;
    message->sAddress = "127.0.0.1";
    message->nSockType = sockType;
    message->nRet = -7;
    return message;
}

// Copies the bytes into a heap buffer, sets the length, and returns the handler's nRet: the count
// sent on success.
int sendBytes(TSocketClientHook& hook, const std::string& bytes) {
    auto message = make<MESSAGE_VX_SOCKETCLIENTSEND>();
    message->binData.data = std::malloc(bytes.size() + 1);
    std::memcpy(message->binData.data, bytes.data(), bytes.size());
    message->binData.length = static_cast<int>(bytes.size());
    hook.exec(message.get());
    return message->nRet;
}

// Returns the error description and puts the error code in code.
std::string errorText(TSocketClientHook& hook, int& code) {
    auto message = make<MESSAGE_VX_SOCKETCLIENTGETERROR>();
    hook.exec(message.get());
    code = message->nRet;
    return message->sDesc.c_str();
}

} // namespace

// Every one of the 65536 ids is checked: only the seven from 41566 to 41572 are accepted.
// CREATESOCKETCLIENT lies outside that range, so the hook answers notTaken.
TEST(TSocketClientHook, TakesExactlyTheSocketClientMessages) {
    for (unsigned id = 0; id <= 0xFFFF; ++id)
        ASSERT_EQ(TSocketClientHook::canExec(static_cast<unsigned short>(id)),
                  id >= 41566 && id <= 41572)
            << id;
    TTerminalMessageHook terminal;
    TSocketClientHook hook(handle, &terminal);
    auto other = make<MESSAGE_VX_CREATESOCKETCLIENT>();
    EXPECT_EQ(static_cast<TMessageHook&>(hook).exec(other.get()), families::notTaken);
}

TEST(TSocketClientHook, AnswersWithoutAConnection) {
    TTerminalMessageHook terminal;
    TSocketClientHook hook(handle, &terminal);

    auto disconnect = make<MESSAGE_VX_SOCKETCLIENTDISCONNECT>();
    // Starting nRet at -7 means a result of 0 shows the handler really ran.
    disconnect->nRet = -7;
    EXPECT_EQ(hook.exec(disconnect.get()), 1);
    EXPECT_EQ(disconnect->nRet, 0);

    auto receive = make<MESSAGE_VX_SOCKETCLIENTRECEIVE>();
    // A timeout of 0 keeps the receive from waiting on a socket that is not open.
    receive->nTimeOut = 0;
    receive->nRet = -7;
    EXPECT_EQ(hook.exec(receive.get()), 1);
    EXPECT_EQ(receive->nRet, 0);
    EXPECT_EQ(receive->binBuffer.length, 0);

    // Send, reset and get-error all report the same code 15 while the socket is not open.
    EXPECT_EQ(sendBytes(hook, "abc"), 15);

    auto reset = make<MESSAGE_VX_SOCKETCLIENTRESET>();
    EXPECT_EQ(hook.exec(reset.get()), 1);
    EXPECT_EQ(reset->nRet, 15);

    auto isConnected = make<MESSAGE_VX_SOCKETCLIENTISCONNECTED>();
    isConnected->bRet = 1;
    EXPECT_EQ(hook.exec(isConnected.get()), 1);
    EXPECT_EQ(isConnected->bRet, 0);

    int code = 0;
    EXPECT_EQ(errorText(hook, code), "The socket is not opened.");
    EXPECT_EQ(code, 15);
}

// nSockType 2 opens a UDP socket; every other value a TCP connection.
TEST(TSocketClientHook, SockTypeTwoIsUdpAnyOtherTcp) {
    // Each pass builds a fresh terminal, hook, TCP listener and UDP peer. Value 2 must deliver
    // "ping" as a datagram with no TCP accept within 100 ms; every other value, including 0 and
    // -1, must open a TCP connection.
    for (vxint sockType : {0, 1, 2, 3, -1}) {
        SCOPED_TRACE(sockType);
        TTerminalMessageHook terminal;
        TSocketClientHook hook(handle, &terminal);
        LoopbackListener listener;
        LoopbackUdpPeer udp;
        const bool datagram = sockType == 2;
        auto connect = connectMessage(datagram ? udp.port() : listener.port(), sockType);
        EXPECT_EQ(hook.exec(connect.get()), 1);
        // An nRet of 0 means the connect succeeded; the pass stops here otherwise.
        ASSERT_EQ(connect->nRet, 0);
        EXPECT_EQ(sendBytes(hook, "ping"), 4);
        if (datagram) {
            EXPECT_EQ(udp.receive(), "ping");
            EXPECT_EQ(listener.accept(100), -1);
        } else {
            const int peer = listener.accept();
            ASSERT_GE(peer, 0);
            EXPECT_EQ(testsupport::readBytes(peer, 4), "ping");
            ::close(peer);
        }
    }
}

TEST(TSocketClientHook, ReceiveFillsTheReplyBufferWithEveryByte) {
    TTerminalMessageHook terminal;
    TSocketClientHook hook(handle, &terminal);
    LoopbackListener listener;
    auto connect = connectMessage(listener.port(), 1);
    hook.exec(connect.get());
    ASSERT_EQ(connect->nRet, 0);
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);
    // The six bytes contain three NULs. Getting all six back shows the buffer is copied by length
    // and not cut at the first NUL.
    const std::string sent("a\0b\0\0c", 6);
    ASSERT_EQ(::send(peer, sent.data(), sent.size(), 0), 6);

    auto receive = make<MESSAGE_VX_SOCKETCLIENTRECEIVE>();
    // 2000 ms leaves the peer's bytes time to arrive.
    receive->nTimeOut = 2000;
    hook.exec(receive.get());
    EXPECT_EQ(receive->nRet, 6);
    ASSERT_EQ(receive->binBuffer.length, 6);
    EXPECT_EQ(std::string(static_cast<const char*>(receive->binBuffer.data), 6), sent);

    auto isConnected = make<MESSAGE_VX_SOCKETCLIENTISCONNECTED>();
    hook.exec(isConnected.get());
    // After a successful receive, the connection still reports as open.
    EXPECT_EQ(isConnected->bRet, 1);
    ::close(peer);
}

// Sent to handle 1 a socket-client message reaches no hook: the terminal takes it unchanged.
TEST(TSocketClientHook, SocketMessagesToTheTerminalReachNoHook) {
    TTerminalMessageHook terminal;
    new TSocketClientHook(handle, &terminal);
    LoopbackListener listener;
    // The third argument sends the connect to handle 1 instead of the hook's handle 9.
    auto connect = connectMessage(listener.port(), 1, 1);
    EXPECT_EQ(terminal.exec(connect.get()), 1);
    // exec still returns 1, but nRet keeps its -7 and the listener sees no connection within 200
    // ms, so no socket handler ran.
    EXPECT_EQ(connect->nRet, -7);
    EXPECT_EQ(listener.accept(200), -1);
}
