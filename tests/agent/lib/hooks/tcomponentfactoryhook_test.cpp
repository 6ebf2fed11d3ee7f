// The component factory in the terminal's ComponentFactory slot: CREATESOCKETCLIENT makes a
// socket-client child under the request's ID, a second one under the same ID frees the first
// and closes its connection, and the IDs that no hook could carry make nothing.
#include "tcomponentfactoryhook.h"

#include "messagecatalogue.h"
#include "receivemessagebasefactory.h"
#include "testsupport.h"
#include "tsocketclienthook.h"
#include "tterminalmessagehook.h"

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

namespace {

using testsupport::LoopbackListener;

template <class Message> std::unique_ptr<Message> make(vxhandlec handle = 1) {
    return std::unique_ptr<Message>(
        static_cast<Message*>(ReceiveMessageBaseFactory(Message::messageId, handle)));
}

int create(TTerminalMessageHook& terminal, vxhandlec id) {
    auto message = make<MESSAGE_VX_CREATESOCKETCLIENT>();
    message->ID = id;
    return terminal.exec(message.get());
}

// A reply field no handler writes: the message reached no hook.
constexpr vxint untouched = -7;

// The connect's nRet, or untouched when no hook carries the handle.
int connectTo(TTerminalMessageHook& terminal, vxhandlec handle, int port) {
    auto message = make<MESSAGE_VX_SOCKETCLIENTCONNECT>(handle);
    message->nPort = port;
    message->sAddress = "127.0.0.1";
    message->nRet = untouched;
    terminal.exec(message.get());
    return message->nRet;
}

// Whether the peer's side of a connection has been closed (a read gives end of file).
bool closedByPeer(int fd) {
    char byte;
    return testsupport::readBytes(fd, 1, 5000).empty() && ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

} // namespace

TEST(TComponentFactoryHook, TakesOnlyCreateSocketClient) {
    for (unsigned id = 0; id <= 0xFFFF; ++id)
        ASSERT_EQ(TComponentFactoryHook::canExec(static_cast<unsigned short>(id)),
                  id == MESSAGE_VX_CREATESOCKETCLIENT::messageId)
            << id;
    TTerminalMessageHook terminal;
    TComponentFactoryHook factory(&terminal);
    auto other = make<MESSAGE_VX_SOCKETCLIENTCONNECT>();
    EXPECT_EQ(static_cast<TMessageHook&>(factory).exec(other.get()), families::notTaken);
    EXPECT_EQ(terminal.childCount(), 0u); // a hook of handle 1 never enters the child map
}

TEST(TComponentFactoryHook, CreatesAClosedSocketClientUnderTheId) {
    TTerminalMessageHook terminal;
    EXPECT_EQ(create(terminal, 5), 1);
    ASSERT_EQ(terminal.childCount(), 1u);
    auto* hook = dynamic_cast<TSocketClientHook*>(terminal.findMessageHook(5));
    ASSERT_NE(hook, nullptr);
    EXPECT_EQ(hook->getParent(), &terminal);

    auto isConnected = make<MESSAGE_VX_SOCKETCLIENTISCONNECTED>(5);
    isConnected->bRet = 1;
    terminal.exec(isConnected.get());
    EXPECT_EQ(isConnected->bRet, 0);
}

TEST(TComponentFactoryHook, IdsNoHookCouldCarryMakeNothing) {
    TTerminalMessageHook terminal;
    for (vxhandlec id : {0, 1}) {
        EXPECT_EQ(create(terminal, id), 1) << id;
        EXPECT_EQ(terminal.childCount(), 0u) << id;
    }
    EXPECT_EQ(create(terminal, 0xFFFF), 1);
    EXPECT_EQ(terminal.childCount(), 1u);
}

TEST(TComponentFactoryHook, ASecondCreateUnderOneIdClosesTheFirstConnection) {
    LoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    TTerminalMessageHook terminal;
    create(terminal, 7);
    ASSERT_EQ(connectTo(terminal, 7, listener.port()), 0);
    const int first = listener.accept();
    ASSERT_GE(first, 0);

    create(terminal, 7);
    EXPECT_TRUE(closedByPeer(first));
    ::close(first);
    EXPECT_EQ(terminal.childCount(), 1u);
    ASSERT_NE(terminal.findMessageHook(7), nullptr);
    // The new hook starts closed and connects anew.
    auto isConnected = make<MESSAGE_VX_SOCKETCLIENTISCONNECTED>(7);
    terminal.exec(isConnected.get());
    EXPECT_EQ(isConnected->bRet, 0);
    EXPECT_EQ(connectTo(terminal, 7, listener.port()), 0);
    const int second = listener.accept();
    EXPECT_GE(second, 0);
    ::close(second);
}

TEST(TComponentFactoryHook, FreeAndTheTerminalsEndCloseTheConnections) {
    LoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    int freed = -1, kept = -1;
    {
        TTerminalMessageHook terminal;
        create(terminal, 3);
        create(terminal, 4);
        ASSERT_EQ(connectTo(terminal, 3, listener.port()), 0);
        freed = listener.accept();
        ASSERT_EQ(connectTo(terminal, 4, listener.port()), 0);
        kept = listener.accept();
        ASSERT_GE(freed, 0);
        ASSERT_GE(kept, 0);

        auto freeThree = make<MESSAGE_VX_FREE>(3);
        terminal.exec(freeThree.get());
        EXPECT_TRUE(closedByPeer(freed));
        EXPECT_EQ(terminal.findMessageHook(3), nullptr);
        // A later message to the freed handle reaches nothing.
        EXPECT_EQ(connectTo(terminal, 3, listener.port()), untouched);
        EXPECT_EQ(listener.accept(200), -1);
        EXPECT_EQ(terminal.childCount(), 1u);
    }
    EXPECT_TRUE(closedByPeer(kept));
    ::close(freed);
    ::close(kept);
}

TEST(TComponentFactoryHook, ATerminalHoldsAtMostItsCapOfComponents) {
    TTerminalMessageHook terminal;
    const vxhandlec first = 2;
    const vxhandlec past = static_cast<vxhandlec>(first + TComponentFactoryHook::maxComponents);
    for (vxhandlec id = first; id < past; ++id)
        ASSERT_EQ(create(terminal, id), 1) << id;
    EXPECT_EQ(terminal.childCount(), TComponentFactoryHook::maxComponents);

    // A new handle past the cap is answered and makes nothing; a message to it reaches no
    // hook.
    EXPECT_EQ(create(terminal, past), 1);
    EXPECT_EQ(terminal.childCount(), TComponentFactoryHook::maxComponents);
    EXPECT_EQ(terminal.findMessageHook(past), nullptr);
    EXPECT_EQ(connectTo(terminal, past, testsupport::freeLoopbackPort()), untouched);

    // A handle in use is still replaced, and a freed one makes room for one more.
    TMessageHook* before = terminal.findMessageHook(first);
    EXPECT_EQ(create(terminal, first), 1);
    EXPECT_NE(terminal.findMessageHook(first), nullptr);
    EXPECT_NE(terminal.findMessageHook(first), before);
    auto freeOne = make<MESSAGE_VX_FREE>(first + 1);
    terminal.exec(freeOne.get());
    EXPECT_EQ(create(terminal, past), 1);
    EXPECT_NE(terminal.findMessageHook(past), nullptr);
    EXPECT_EQ(terminal.childCount(), TComponentFactoryHook::maxComponents);
}
