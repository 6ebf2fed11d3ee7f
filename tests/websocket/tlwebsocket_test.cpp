// The client adapter's accepts without a server: each gives the adapter itself at once, as a
// borrowed pointer, whatever its time limit and whether or not it is connected. Talking through
// what an accept gave is tested with a server in tws_client_test.cpp.
#include "tlwebsocket.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

struct AcceptCase {
    const char* name;
    std::function<tSocketBase*(tSocketBase&)> accept;
};

TEST(TlWebSocket, EveryAcceptGivesTheAdapterItselfAndLeavesItsOwnerAlone) {
    const AcceptCase cases[] = {
        {"Accept", [](tSocketBase& s) { return s.Accept(); }},
        {"AcceptWT no limit", [](tSocketBase& s) { return s.AcceptWT(0); }},
        {"AcceptWT 5 s", [](tSocketBase& s) { return s.AcceptWT(5); }},
        {"AcceptSslWT no limit", [](tSocketBase& s) { return s.AcceptSslWT(0); }},
        {"AcceptSslWT 5 s", [](tSocketBase& s) { return s.AcceptSslWT(5); }},
    };
    for (const AcceptCase& c : cases) {
        // Owned here, and only here: the sanitizer build sees a second delete.
        auto adapter = std::make_unique<tlWebSocket>("127.0.0.1", 1, SOCKET_STREAM, true, "/app");
        tSocketBase& socket = *adapter;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(c.accept(socket), adapter.get()) << c.name;
        EXPECT_FALSE(adapter->IsConnected(false)) << c.name;
        EXPECT_EQ(adapter->GetType(), SOCKET_STREAM) << c.name;
    }
    tlWebSocket numeric(0x7F000001u, 1, SOCKET_STREAM, false);
    EXPECT_EQ(numeric.AcceptSslWT(1), &numeric);
}

} // namespace
