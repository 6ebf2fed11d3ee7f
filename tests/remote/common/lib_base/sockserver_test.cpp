// The client-socket error texts and the accepting server: listening on a loopback port, the
// bind retries, the cycle of its thread, and the wake-up of an accept pending on another
// thread when it stops.
#include "sockserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "testsupport.h"
#include "threadstubs.h"

namespace {

TEST(CUTErrors, TextsVerbatim) {
    // INT_MIN is written -2147483647 - 1 because 2147483648 does not fit an int, so negating it
    // would not give an int literal; codes 61 and 73, and 118 and 119, share a text.
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "Operation completed successfully."},
        {1, "Operation failed."},
        {15, "The socket is not opened."},
        {24, "A client socket closure  caused a failure."},
        {67, "The RCPT command failed. The specified account does not exsist."},
        {61, "The XOVER command failed."},
        {73, "The XOVER command failed."},
        {100, "The address is not valid."},
        {118, "with this name is alredy existing."},
        {119, "with this name is alredy existing."},
        {125, "Error opening the certificate file."},
        {126, "Error code (126) is unexpected."},
        {-1, "Error code (-1) is unexpected."},
        {-2147483647 - 1, "Error code (-2147483648) is unexpected."},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(GetCUTErrorString(c.code), c.text) << c.code;
}

TEST(CUTErrors, UnexpectedTextsBelongToTheirThread) {
    // mine points into storage that the call on another thread must not overwrite.
    const char* mine = GetCUTErrorString(200);
    std::thread([] { GetCUTErrorString(300); }).join();
    EXPECT_STREQ(mine, "Error code (200) is unexpected.");
}

// A server that counts its cycles; its CheckInstances may block until released.
class CountingServer : public ThreadStubs<tSockServer> {
public:
    eThreadType Type() override { return ttSockServer; }
    // Counts each call, then spins while blockChecks is set; Terminated ends the spin, so stopping
    // the thread releases it.
    void CheckInstances() override {
        checks++;
        while (blockChecks.load() && !Terminated())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void OnAcceptTimeOut() override { timeouts++; }
    // Records the code and returns it unchanged, so ConnectToPort's result equals the last
    // recorded code.
    int OnError(int code) override {
        errors.push_back(code);
        return code;
    }
    ~CountingServer() override {
        if (deleted != nullptr)
            deleted->store(true);
    }

    std::atomic<int> checks{0};
    std::atomic<int> timeouts{0};
    std::atomic<bool> blockChecks{false};
    std::vector<int> errors;
    // The last test never deletes its heap server itself and waits on this flag instead.
    std::atomic<bool>* deleted = nullptr;
};

// glbThreadList for the life of the object.
class ProcessList {
public:
    // The server constructor needs the global; the destructor clears it so
    // NeedsTheProcessThreadList sees nullptr.
    ProcessList() { glbThreadList = &list; }
    ~ProcessList() { glbThreadList = nullptr; }
    tThreadList list;
};

TEST(SockServer, NeedsTheProcessThreadList) {
    ASSERT_EQ(glbThreadList, nullptr);
    try {
        CountingServer server;
        FAIL() << "made without a list";
    } catch (tAssertException* e) {
        EXPECT_EQ(e->line, 1500u);
        delete e;
    }
}

TEST(SockServer, ListensOnALoopbackPort) {
    ProcessList process;
    CountingServer server;
    // OnError is called even on success, with 0.
    EXPECT_EQ(server.ConnectToPort(0, tString("127.0.0.1")), 0);
    EXPECT_EQ(server.errors, std::vector<int>{0});
    int port = server.GetPort();
    ASSERT_GT(port, 0) << "port 0 asks the system for one";
    tSocket client("127.0.0.1", static_cast<unsigned short>(port), 1);
    EXPECT_TRUE(client.Connect(2));

    // A port held by another listener: every bind attempt fails.
    testsupport::LoopbackListener holder;
    CountingServer second;
    second.SetBindAttempts(3, 50);
    second.errors.clear();
    testing::internal::CaptureStdout();
    // Because holder keeps the port, each configured bind attempt fails, ending with result 18 and
    // no listening socket.
    EXPECT_EQ(
        second.ConnectToPort(static_cast<unsigned short>(holder.port()), tString("127.0.0.1")), 18);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(second.errors, std::vector<int>{18});
    EXPECT_EQ(second.ListenSocket(), nullptr);
    EXPECT_NE(out.find("Error 98 (Address already in use)"), std::string::npos) << out;

    // A host that does not resolve: no socket.
    CountingServer third;
    testing::internal::CaptureStdout();
    // An unresolved host gives 17; stdout is captured only to keep the echo quiet.
    EXPECT_EQ(third.ConnectToPort(0, tString("a:b")), 17);
    testing::internal::GetCapturedStdout();
}

TEST(SockServer, Settings) {
    ProcessList process;
    CountingServer server;
    const struct {
        int n;
        int result;
    } cases[] = {{0, -1}, {32001, -1}, {32000, 32000}, {1, 1}, {-5, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(server.SetMaxConnections(c.n), c.result) << c.n;
    EXPECT_EQ(server.GetMaxConnections(), 1);
    EXPECT_EQ(server.GetConnStatus(), 0);
    // Each call returns the new status, as GetConnStatus then reads 2.
    EXPECT_EQ(server.DisableConn(), 1);
    EXPECT_EQ(server.TempDisableConn(), 2);
    EXPECT_EQ(server.GetConnStatus(), 2);
    EXPECT_EQ(server.EnableConn(), 0);
    EXPECT_EQ(server.SetProtocol(3), 3);
    EXPECT_EQ(server.SetPort(4321), 0);
    EXPECT_EQ(server.GetPort(), 4321);
}

TEST(SockServer, CheckInstancesDoesNotRunTwiceAtOnce) {
    ProcessList process;
    CountingServer server;
    server.blockChecks = true;
    // The first call blocks inside CheckInstances, so a call made meanwhile returns without
    // running it and the count stays 1.
    std::thread first([&] { server.callCheckInstances(); });
    while (server.checks.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.callCheckInstances(); // returns at once
    EXPECT_EQ(server.checks.load(), 1);
    server.blockChecks = false;
    first.join();
    server.callCheckInstances();
    EXPECT_EQ(server.checks.load(), 2);
}

TEST(SockServer, ThreadCyclesAndWakesAPendingAcceptWhenItStops) {
    ProcessList process;
    std::atomic<bool> deleted{false};
    auto* server = new CountingServer;
    server->deleted = &deleted;
    ASSERT_EQ(server->ConnectToPort(0, tString("127.0.0.1")), 0);
    tSocket* listening = dynamic_cast<tSocket*>(server->ListenSocket());
    ASSERT_NE(listening, nullptr);

    // An accept without a time-out on another thread, as a subclass would run one.
    std::atomic<bool> acceptReturned{false};
    // The non-null start value lets the nullptr check prove that AcceptWT really returned null.
    tSocketBase* accepted = reinterpret_cast<tSocketBase*>(1);
    std::thread acceptor([&] {
        accepted = listening->AcceptWT(0);
        acceptReturned = true;
    });
    // Waits until the accept is inside, so Terminate's wake-up finds it pending.
    while (listening->BusyCount() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    unsigned int id = 0;
    // Resume registers the thread in process.list under id.
    ASSERT_TRUE(server->Resume(rtWaitStart, id));
    EXPECT_EQ(process.list.FindThread(id), server);
    // Two accept time-outs show that the thread went through its cycle at least twice.
    while (server->timeouts.load() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(server->checks.load(), 1);

    // Terminate wakes the pending accept with a connection that is dropped, so the acceptor gets
    // nullptr.
    server->Terminate(1);
    acceptor.join();
    EXPECT_TRUE(acceptReturned.load());
    EXPECT_EQ(accepted, nullptr) << "the wake-up connection is dropped";
    // The server is deleted on its own thread; the loop waits for that.
    while (!deleted.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace
