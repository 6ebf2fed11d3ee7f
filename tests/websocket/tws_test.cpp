#include "tws.h"

#include "testsupport.h"
#include "wsclient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using testsupport::randomBytes;
using testsupport::WsClient;
using testsupport::WsClientOptions;
using testsupport::WsResult;

namespace {

// How long a test waits for what only a slow machine delays (an endpoint reading, a budget
// settling): never waited out when all is well.
constexpr auto Patience = std::chrono::seconds(60);
// A stall of the budget that no test waits for: its holders are not dropped however slowly the
// test runs.
constexpr auto NoStall = std::chrono::hours(1);

// A plain TCP connection to the port that says nothing; -1 when it cannot be made.
int connectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = testsupport::loopbackAddress(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

struct Received {
    int connectionId;
    std::string payload;
};

// Services an endpoint the way the agent's worker does: passes of at most 10 ms, then every
// queued message handled oldest first; jobs posted by the test run between passes, so that
// only this thread ever touches the endpoint. Deletes the endpoint when it stops.
class Worker {
public:
    // Echo answers each message with its bytes, Record only records it, Hold leaves every
    // message queued (a job of the test takes them).
    enum class Mode { Echo, Record, Hold };

    Worker(tWS* endpoint, Mode mode)
        : ws(endpoint), waker(endpoint->GetWaker()), mode(mode), thread([this] { loop(); }) {}
    ~Worker() { stop(); }

    void stop() {
        if (!thread.joinable())
            return;
        stopRequested = true;
        waker->Wake();
        thread.join();
    }

    // Runs f(endpoint) on the worker between two passes and returns its result.
    template <class F> auto run(F f) -> decltype(f(std::declval<tWS&>())) {
        using R = decltype(f(std::declval<tWS&>()));
        auto task = std::make_shared<std::packaged_task<R()>>([this, f] { return f(*ws); });
        std::future<R> result = task->get_future();
        {
            std::lock_guard<std::mutex> hold(mutex);
            jobs.push_back([task] { (*task)(); });
        }
        waker->Wake();
        if (result.wait_for(Patience) != std::future_status::ready) {
            ADD_FAILURE() << "the worker did not run the job";
            std::abort(); // the job still refers to this frame
        }
        return result.get();
    }

    // Waits until at least count messages were handled; returns all handled so far.
    std::vector<Received> waitReceived(size_t count) {
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait_for(hold, Patience, [&] { return received.size() >= count; });
        return received;
    }
    std::vector<Received> receivedSoFar() {
        std::lock_guard<std::mutex> hold(mutex);
        return received;
    }
    std::vector<int> sendResults() {
        std::lock_guard<std::mutex> hold(mutex);
        return results;
    }

private:
    void loop() {
        while (!stopRequested) {
            ws->PingServer(10);
            tWebSocketReceived message;
            while (mode != Mode::Hold && ws->TakeReceivedMessage(message)) {
                std::string payload(message.payload.c_str(), message.payload.Length());
                int id = message.connectionId;
                if (mode == Mode::Echo) {
                    int result = ws->Send(payload.data(), static_cast<int>(payload.size()), id,
                                          1000, LWS_WRITE_BINARY);
                    std::lock_guard<std::mutex> hold(mutex);
                    results.push_back(result);
                }
                std::lock_guard<std::mutex> hold(mutex);
                received.push_back({id, std::move(payload)});
                changed.notify_all();
            }
            std::deque<std::function<void()>> pending;
            {
                std::lock_guard<std::mutex> hold(mutex);
                pending.swap(jobs);
            }
            for (auto& job : pending)
                job();
        }
        ws->CloseAllConnections();
        delete ws;
    }

    tWS* ws;
    std::shared_ptr<tWSWaker> waker;
    Mode mode;
    std::atomic<bool> stopRequested{false};
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    std::vector<Received> received;
    std::vector<int> results;
    std::thread thread; // last: starts once everything above is ready
};

class TwsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certificates = new testsupport::TempDir;
        ASSERT_TRUE(testsupport::makeThrowawayCertificate(certificates->path()));
    }
    static void TearDownTestSuite() {
        delete certificates;
        certificates = nullptr;
    }

    static std::string certFile() { return certificates->file("plexa_certificate.crt"); }
    static std::string keyFile() { return certificates->file("plexa_certificate_key.pem"); }

    // A started endpoint with the throwaway certificate, peer check on; prepare may change
    // its settings before the start.
    std::unique_ptr<Worker> startServer(Worker::Mode mode,
                                        const std::function<void(tWS&)>& prepare = nullptr) {
        auto* ws = new tWS;
        ws->localhostOnly = true;
        ws->certFile = certFile().c_str();
        ws->keyFile = keyFile().c_str();
        if (prepare)
            prepare(*ws);
        port = testsupport::freeLoopbackPort();
        int started = ws->StartServer(port, true);
        EXPECT_EQ(started, 0);
        if (started != 0) {
            delete ws;
            return nullptr;
        }
        return std::make_unique<Worker>(ws, mode);
    }

    static testsupport::TempDir* certificates;
    int port = 0;
};

testsupport::TempDir* TwsTest::certificates = nullptr;

TEST_F(TwsTest, EchoesBinaryMessage) {
    auto worker = startServer(Worker::Mode::Echo);
    ASSERT_TRUE(worker);
    WsClient client;
    ASSERT_TRUE(client.connect(port)) << client.lastError();
    std::string request("ab\0cd\xff", 6);
    std::string reply;
    ASSERT_TRUE(client.exchange(request, reply)) << client.lastError();
    EXPECT_EQ(reply, request);
    EXPECT_TRUE(client.lastMessageBinary()) << "replies are binary messages";
    EXPECT_EQ(worker->waitReceived(1)[0].connectionId, 1) << "the first connection is 1";
    EXPECT_EQ(worker->sendResults(), std::vector<int>{6}) << "Send returns the payload length";
    EXPECT_TRUE(client.close());
}

TEST_F(TwsTest, TextMessageIsARequestToo) {
    auto worker = startServer(Worker::Mode::Echo);
    ASSERT_TRUE(worker);
    WsClient client;
    ASSERT_TRUE(client.connect(port)) << client.lastError();
    ASSERT_TRUE(client.sendText("get-info"));
    std::string reply;
    ASSERT_EQ(client.receive(reply), WsResult::Ok) << client.lastError();
    EXPECT_EQ(reply, "get-info");
    EXPECT_TRUE(client.lastMessageBinary());
}

// How one message is put on the wire, and that it is queued once, whole, after its last part.
struct FragmentCase {
    const char* name;
    size_t size;
    size_t fragment; // 0: one frame
};

class TwsFragments : public TwsTest, public ::testing::WithParamInterface<FragmentCase> {};

TEST_P(TwsFragments, QueuedOnceWholeAfterLastFragment) {
    const FragmentCase& c = GetParam();
    auto worker = startServer(Worker::Mode::Record);
    ASSERT_TRUE(worker);
    WsClient client;
    ASSERT_TRUE(client.connect(port)) << client.lastError();
    std::string message = randomBytes(c.size, static_cast<unsigned>(c.size));
    if (c.fragment == 0)
        ASSERT_TRUE(client.sendBinary(message)) << client.lastError();
    else
        ASSERT_TRUE(client.sendFragmented(message, c.fragment)) << client.lastError();
    ASSERT_TRUE(client.sendBinary("after")) << client.lastError();
    std::vector<Received> got = worker->waitReceived(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].payload.size(), message.size());
    EXPECT_TRUE(got[0].payload == message) << "bytes differ";
    EXPECT_EQ(got[0].connectionId, 1);
    EXPECT_EQ(got[1].payload, "after");
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, TwsFragments,
    ::testing::Values(FragmentCase{"Empty", 0, 0}, FragmentCase{"OneFrame", 100, 0},
                      FragmentCase{"ThreeFragments", 15, 5}, FragmentCase{"ByteByByte", 300, 1},
                      // Larger than the library's receive buffer: arrives in several pieces.
                      FragmentCase{"OneFrameOfThreeMiB", 3 * 1048576 + 17, 0},
                      FragmentCase{"FragmentsAcrossReceiveBuffer", 2 * 1048576 + 5, 700000}),
    [](const ::testing::TestParamInfo<FragmentCase>& info) { return info.param.name; });

TEST_F(TwsTest, PingBetweenFragmentsDoesNotSplitTheMessage) {
    auto worker = startServer(Worker::Mode::Echo);
    ASSERT_TRUE(worker);
    WsClient client;
    ASSERT_TRUE(client.connect(port)) << client.lastError();
    ASSERT_TRUE(client.sendFrame(WsClient::Binary, "one-", false));
    ASSERT_TRUE(client.sendFrame(WsClient::Ping, "p", true));
    ASSERT_TRUE(client.sendFrame(WsClient::Continuation, "two", true));
    std::string reply;
    ASSERT_EQ(client.receive(reply), WsResult::Ok) << client.lastError();
    EXPECT_EQ(reply, "one-two");
}

TEST_F(TwsTest, MessagesQueuedTogetherAreAnsweredInArrivalOrder) {
    auto worker = startServer(Worker::Mode::Echo);
    ASSERT_TRUE(worker);
    WsClient client;
    ASSERT_TRUE(client.connect(port)) << client.lastError();
    // Small enough that all requests and replies fit the socket buffers while the client
    // writes everything before it reads.
    constexpr int Count = 60;
    for (int i = 0; i < Count; ++i)
        ASSERT_TRUE(client.sendBinary("message " + std::to_string(i))) << client.lastError();
    for (int i = 0; i < Count; ++i) {
        std::string reply;
        ASSERT_EQ(client.receive(reply), WsResult::Ok) << i << ": " << client.lastError();
        EXPECT_EQ(reply, "message " + std::to_string(i));
    }
    worker->waitReceived(Count);
    for (int result : worker->sendResults())
        EXPECT_GE(result, 1);
}

// Many small requests in one write reach the server in TLS records of 16 KiB, each holding
// far more requests than a connection may queue: reading stops in the middle of a record and
// goes on as the queue drains, and every request is answered, in order, well within the wait
// (a connection stopped inside the library's read used to cost a full CPU for about 100 ms a
// pass, and answered a few hundred requests a minute).
TEST_F(TwsTest, RequestsThatFillTheQueueInOneReadAreAllAnswered) {
    auto worker = startServer(Worker::Mode::Echo);
    ASSERT_TRUE(worker);
    WsClient client;
    ASSERT_TRUE(client.connect(port)) << client.lastError();
    constexpr int Count = 20000;
    std::string frames;
    for (int i = 0; i < Count; ++i)
        frames += WsClient::frame(0x2, "r" + std::to_string(i), true);
    ASSERT_TRUE(client.sendRaw(frames)) << client.lastError();
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    for (int i = 0; i < Count; ++i) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        std::string reply;
        ASSERT_EQ(client.receive(reply, static_cast<int>(std::max<long long>(left, 1))),
                  WsResult::Ok)
            << "reply " << i << " of " << Count << ": " << client.lastError();
        ASSERT_EQ(reply, "r" + std::to_string(i));
    }
}

TEST_F(TwsTest, LargeRequestsAndReplies) {
    auto worker = startServer(Worker::Mode::Echo);
    ASSERT_TRUE(worker);
    WsClient client;
    ASSERT_TRUE(client.connect(port)) << client.lastError();
    std::vector<int> expected;
    for (size_t size :
         {size_t(1048576), size_t(1500000), size_t(3 * 1048576 + 1), size_t(12000000)}) {
        std::string request = randomBytes(size, static_cast<unsigned>(size));
        std::string reply;
        ASSERT_TRUE(client.exchange(request, reply)) << size << ": " << client.lastError();
        EXPECT_EQ(reply.size(), size);
        EXPECT_TRUE(reply == request) << size << " bytes came back damaged";
        expected.push_back(static_cast<int>(size));
    }
    worker->waitReceived(expected.size());
    EXPECT_EQ(worker->sendResults(), expected);
}

TEST_F(TwsTest, ParallelConnectionsEachGetTheirOwnReplies) {
    auto worker = startServer(Worker::Mode::Echo);
    ASSERT_TRUE(worker);
    constexpr int Clients = 4, Rounds = 25;
    std::vector<std::string> failures(Clients);
    std::vector<std::thread> threads;
    for (int c = 0; c < Clients; ++c) {
        threads.emplace_back([&, c] {
            WsClient client;
            if (!client.connect(port)) {
                failures[c] = "connect: " + client.lastError();
                return;
            }
            for (int r = 0; r < Rounds; ++r) {
                std::string request = "client " + std::to_string(c) + " round " +
                                      std::to_string(r) +
                                      std::string(static_cast<size_t>(r) * 997, 'x');
                std::string reply;
                if (!client.exchange(request, reply) || reply != request) {
                    failures[c] = "round " + std::to_string(r) + ": " + client.lastError();
                    return;
                }
            }
            client.close();
        });
    }
    for (auto& t : threads)
        t.join();
    for (int c = 0; c < Clients; ++c)
        EXPECT_EQ(failures[c], "") << "client " << c;
    std::set<int> ids;
    for (const Received& r : worker->waitReceived(Clients * Rounds))
        ids.insert(r.connectionId);
    EXPECT_EQ(ids, (std::set<int>{1, 2, 3, 4}));
}

// nConnected once it equals expected, or its last value when that does not happen in time.
// A close completes when both sides have exchanged close frames, a moment after the client
// saw the server's.
int waitConnected(Worker& worker, int expected) {
    int count = -1;
    for (int i = 0; i < 2000; ++i) {
        count = worker.run([](tWS& ws) { return ws.nConnected(); });
        if (count == expected)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return count;
}

// The id of the connection that sent "hello" as its first message.
int idOf(Worker& worker, WsClient& client, size_t alreadyReceived) {
    EXPECT_TRUE(client.sendBinary("hello"));
    std::vector<Received> got = worker.waitReceived(alreadyReceived + 1);
    return got.size() > alreadyReceived ? got[alreadyReceived].connectionId : -1;
}

TEST_F(TwsTest, ConnectionIdsAreNeverReused) {
    auto worker = startServer(Worker::Mode::Record);
    ASSERT_TRUE(worker);
    WsClient a, b, c, d;
    ASSERT_TRUE(a.connect(port) && b.connect(port) && c.connect(port));
    EXPECT_EQ(idOf(*worker, a, 0), 1);
    EXPECT_EQ(idOf(*worker, b, 1), 2);
    EXPECT_EQ(idOf(*worker, c, 2), 3);
    EXPECT_TRUE(c.close());
    ASSERT_EQ(waitConnected(*worker, 2), 2);
    ASSERT_TRUE(d.connect(port));
    EXPECT_EQ(idOf(*worker, d, 3), 4) << "the id of the closed connection is not given again";

    // A late reply to the closed connection goes nowhere, least of all to the newer one.
    std::string late = "late reply";
    EXPECT_EQ(worker->run([&](tWS& ws) {
        return ws.Send(late.data(), static_cast<int>(late.size()), 3, 1000, LWS_WRITE_BINARY);
    }),
              -50);
    std::string stray;
    EXPECT_EQ(d.receive(stray, 300), WsResult::Timeout);
    EXPECT_EQ(worker->run([](tWS& ws) { return ws.nConnected(); }), 3);
}

TEST_F(TwsTest, SendFailuresAndTheErrorState) {
    auto worker = startServer(Worker::Mode::Record);
    ASSERT_TRUE(worker);
    WsClient client;
    ASSERT_TRUE(client.connect(port));
    ASSERT_EQ(idOf(*worker, client, 0), 1);
    std::vector<int> results = worker->run([](tWS& ws) {
        std::vector<int> r;
        r.push_back(ws.Send("data", 4, 7, 1000, LWS_WRITE_BINARY));  // no such connection
        r.push_back(ws.Send("data", 4, -1, 1000, LWS_WRITE_BINARY)); // no such connection
        ws.setError("broken");
        // The connection is looked for first, so the error state waits for the next send.
        r.push_back(ws.Send("data", 4, 7, 1000, LWS_WRITE_BINARY));
        r.push_back(ws.Send("data", 4, 1, 1000, LWS_WRITE_BINARY)); // error state, cleared
        r.push_back(ws.Send("data", 4, 1, -1, LWS_WRITE_BINARY));   // no budget at all
        r.push_back(ws.Send("data", 4, 1, 1000, 3));                // not a message mode
        r.push_back(ws.Send("data", -4, 1, 1000, LWS_WRITE_BINARY));
        r.push_back(ws.Send("data", 4, 1, 1000, LWS_WRITE_TEXT));
        return r;
    });
    EXPECT_EQ(results, (std::vector<int>{-50, -50, -50, -99, -98, -99, -99, 4}));
    std::string reply;
    ASSERT_EQ(client.receive(reply), WsResult::Ok);
    EXPECT_EQ(reply, "data");
    EXPECT_FALSE(client.lastMessageBinary()) << "sent in the mode asked for";
    EXPECT_EQ(client.receive(reply, 200), WsResult::Timeout) << "only the last send wrote";
}

// A send never waits for a client that does not read: the replies wait at the endpoint, in
// order, and arrive whole once the client reads.
TEST_F(TwsTest, RepliesToAPeerThatDoesNotReadWaitInOrderWithoutHoldingTheSender) {
    auto worker = startServer(Worker::Mode::Record);
    ASSERT_TRUE(worker);
    WsClient client;
    ASSERT_TRUE(client.connect(port));
    ASSERT_EQ(idOf(*worker, client, 0), 1);
    // The first message fills every buffer on the way; the others find the socket full.
    const std::string big = randomBytes(32 * 1048576, 32);
    const std::vector<std::string> after = {"more", std::string(3 * 1048576, 'm'), "last"};
    auto results = worker->run([&](tWS& ws) {
        std::vector<int> r;
        r.push_back(ws.Send(big.data(), static_cast<int>(big.size()), 1, 1000, LWS_WRITE_BINARY));
        for (const std::string& s : after)
            r.push_back(ws.Send(s.data(), static_cast<int>(s.size()), 1, 1000, LWS_WRITE_BINARY));
        return r;
    });
    EXPECT_EQ(results, (std::vector<int>{static_cast<int>(big.size()), 4, 3 * 1048576, 4}));
    std::string reply;
    ASSERT_EQ(client.receive(reply), WsResult::Ok) << client.lastError();
    EXPECT_TRUE(reply == big);
    for (const std::string& s : after) {
        ASSERT_EQ(client.receive(reply), WsResult::Ok) << client.lastError();
        EXPECT_TRUE(reply == s) << reply.size();
    }
}

// Small replies are written at once while the socket takes them; the one it does not take whole
// stays with the library, and every later one waits behind it.
TEST_F(TwsTest, SmallRepliesBeyondWhatTheSocketTakesArriveWholeAndInOrder) {
    auto worker = startServer(Worker::Mode::Record);
    ASSERT_TRUE(worker);
    WsClient client;
    ASSERT_TRUE(client.connect(port));
    ASSERT_EQ(idOf(*worker, client, 0), 1);
    // 12 MB of replies of 60,000 bytes each, sent before the client reads any of them.
    std::vector<std::string> replies;
    for (int i = 0; i < 200; ++i)
        replies.push_back(randomBytes(60000, static_cast<unsigned>(100 + i)));
    auto results = worker->run([&](tWS& ws) {
        std::vector<int> r;
        for (const std::string& s : replies)
            r.push_back(ws.Send(s.data(), static_cast<int>(s.size()), 1, 1000, LWS_WRITE_BINARY));
        return r;
    });
    EXPECT_EQ(results, std::vector<int>(replies.size(), 60000));
    std::string reply;
    for (size_t i = 0; i < replies.size(); ++i) {
        ASSERT_EQ(client.receive(reply), WsResult::Ok) << i << ": " << client.lastError();
        EXPECT_TRUE(reply == replies[i]) << "reply " << i << " came back damaged or out of order";
    }
}

// Every request the endpoint lets the worker take now: their payloads, in order.
std::vector<std::string> takeAll(tWS& ws) {
    std::vector<std::string> taken;
    tWebSocketReceived message;
    while (ws.TakeReceivedMessage(message))
        taken.emplace_back(message.payload.c_str(), message.payload.Length());
    return taken;
}

// Waits until at least `count` messages are queued, at most Patience: whether they were.
bool waitQueued(Worker& worker, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (worker.run([](tWS& ws) { return ws.receivedMessages.size(); }) < count) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Takes every request the endpoint lets the worker take now, answering each with `replySize`
// bytes that name it ("<its text>:" then filler): how many it took.
int answerWhatIsTaken(Worker& worker, std::size_t replySize) {
    return worker.run([replySize](tWS& ws) {
        int taken = 0;
        tWebSocketReceived message;
        while (ws.TakeReceivedMessage(message)) {
            std::string reply(message.payload.c_str(), message.payload.Length());
            reply += ":";
            reply.resize(replySize, 'r');
            EXPECT_EQ(ws.Send(reply.data(), static_cast<int>(reply.size()), message.connectionId,
                              1000, LWS_WRITE_BINARY),
                      static_cast<int>(reply.size()));
            ++taken;
        }
        return taken;
    });
}

std::string answerTo(int request, std::size_t replySize) {
    std::string reply = std::to_string(request) + ":";
    reply.resize(replySize, 'r');
    return reply;
}

// A client that has left more replies unread than the bound loses none of them: its further
// requests wait at the endpoint, in order, passed over by the worker, and are answered once it
// reads, on the same connection. (Closing it instead lost the replies of a client reading at full
// speed behind a worker that builds large replies whole.)
TEST_F(TwsTest, RequestsOfAConnectionLeavingTheBoundUnreadWaitForItsClient) {
    constexpr std::size_t ReplySize = 1024 * 1024;
    constexpr int Requests = 40;
    auto worker = startServer(Worker::Mode::Hold, [](tWS& ws) {
        ws.backlogBounds.pauseUnsentBytes = 1ll << 30; // read on: the bound tested is the next
        ws.backlogBounds.maxUnsentBytes = 1024 * 1024;
    });
    ASSERT_TRUE(worker);
    WsClient client;
    WsClientOptions options;
    options.timeoutMs = 30000;
    ASSERT_TRUE(client.connect(port, options)) << client.lastError();
    for (int i = 0; i < Requests; ++i)
        ASSERT_TRUE(client.sendBinary(std::to_string(i))) << client.lastError();
    ASSERT_TRUE(waitQueued(*worker, Requests));

    // 40 MiB of replies, far more than the sockets between the two hold.
    int answered = answerWhatIsTaken(*worker, ReplySize);
    EXPECT_GT(answered, 0);
    EXPECT_LT(answered, Requests) << "every request was taken, its client reading nothing";
    EXPECT_EQ(worker->run([](tWS& ws) { return ws.receivedMessages.size(); }), 0u)
        << "the waiting requests were left in the way of others'";

    for (int i = 0; i < Requests; ++i) {
        // Each job runs after a pass, which gives back the requests whose client has read.
        for (int tries = 0; answered <= i && tries < 10000; ++tries)
            answered += answerWhatIsTaken(*worker, ReplySize);
        ASSERT_GT(answered, i) << "request " << i << " still waits";
        std::string reply;
        ASSERT_EQ(client.receive(reply), WsResult::Ok) << i << ": " << client.lastError();
        ASSERT_TRUE(reply == answerTo(i, ReplySize)) << "reply " << i << " damaged or out of order";
    }
    EXPECT_EQ(answered, Requests);
    EXPECT_TRUE(client.isOpen());
    worker->stop();
}

// A page may send and leave: the requests left waiting for its client are still carried out
// once it has gone, in order; and at stop every request left waiting comes back.
TEST_F(TwsTest, RequestsLeftWaitingAreCarriedOutWhenTheirClientLeavesAndAtStop) {
    constexpr std::size_t ReplySize = 1024 * 1024;
    constexpr int Requests = 20;
    auto worker = startServer(Worker::Mode::Hold, [](tWS& ws) {
        ws.backlogBounds.pauseUnsentBytes = 1ll << 30;
        ws.backlogBounds.maxUnsentBytes = 1024 * 1024;
    });
    ASSERT_TRUE(worker);
    WsClient leaving, staying;
    WsClientOptions options;
    options.timeoutMs = 30000;
    ASSERT_TRUE(leaving.connect(port, options)) << leaving.lastError();
    ASSERT_TRUE(staying.connect(port, options)) << staying.lastError();
    for (int i = 0; i < Requests; ++i) {
        ASSERT_TRUE(leaving.sendBinary("l" + std::to_string(i)));
        ASSERT_TRUE(staying.sendBinary("s" + std::to_string(i)));
    }
    ASSERT_TRUE(waitQueued(*worker, 2 * Requests));
    int answered = answerWhatIsTaken(*worker, ReplySize);
    ASSERT_LT(answered, 2 * Requests);

    leaving.disconnect();
    ASSERT_EQ(waitConnected(*worker, 1), 1);
    // The rest of the leaving client's requests, in order, and none of the staying one's.
    const std::vector<std::string> left = worker->run(takeAll);
    ASSERT_FALSE(left.empty());
    const int first = std::stoi(left.front().substr(1));
    for (std::size_t i = 0; i < left.size(); ++i)
        EXPECT_EQ(left[i], "l" + std::to_string(first + static_cast<int>(i)));
    EXPECT_EQ(first + static_cast<int>(left.size()), Requests);

    // At stop, those of a connection still open come back too, unread as its replies are.
    const std::vector<std::string> atStop = worker->run([](tWS& ws) {
        ws.ReleaseHeldRequests();
        return takeAll(ws);
    });
    ASSERT_FALSE(atStop.empty());
    EXPECT_EQ(atStop.back(), "s" + std::to_string(Requests - 1));
    worker->stop();
}

struct BacklogCase {
    const char* what;
    int maxRequests;
    std::int64_t maxRequestBytes;
    std::size_t messageSize;
    int queuedAtMost; // the queue's length at which reading stops
};

class TwsBacklog : public TwsTest, public ::testing::WithParamInterface<BacklogCase> {};

// Reading a connection stops once its requests in the queue reach a bound, and goes on when
// half of them have been taken; the client's messages all arrive, in order.
TEST_P(TwsBacklog, ReadingStopsAtTheBoundAndGoesOnAsTheQueueDrains) {
    const BacklogCase& c = GetParam();
    auto worker = startServer(Worker::Mode::Hold, [&](tWS& ws) {
        ws.backlogBounds.maxRequests = c.maxRequests;
        ws.backlogBounds.maxRequestBytes = c.maxRequestBytes;
    });
    ASSERT_TRUE(worker);
    WsClient client;
    ASSERT_TRUE(client.connect(port));
    constexpr int Messages = 120;
    auto request = [&](int i) {
        std::string text = std::to_string(i) + ":";
        return text + std::string(c.messageSize - text.size(), 'q');
    };
    // Sent beside the taking: the socket buffers do not hold them all while reading stops.
    std::string sendFailure;
    std::thread sender([&] {
        for (int i = 0; i < Messages && sendFailure.empty(); ++i)
            if (!client.sendBinary(request(i)))
                sendFailure = std::to_string(i) + ": " + client.lastError();
    });

    auto queued = [&] {
        return worker->run([](tWS& ws) { return static_cast<int>(ws.receivedMessages.size()); });
    };
    // Until reading stops; then more passes read nothing further.
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (queued() < c.queuedAtMost && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Each job runs between two of the worker's passes: twenty more passes, counted rather
    // than hoped for in a fixed time, read nothing further.
    for (int pass = 0; pass < 20; ++pass)
        ASSERT_EQ(queued(), c.queuedAtMost) << c.what << ", pass " << pass;

    // Taken a few at a time, as a drain does; the queue never grows past the bound.
    std::vector<std::string> taken;
    int longest = 0;
    while (static_cast<int>(taken.size()) < Messages &&
           std::chrono::steady_clock::now() < deadline) {
        auto batch = worker->run([](tWS& ws) {
            std::pair<int, std::vector<std::string>> r{static_cast<int>(ws.receivedMessages.size()),
                                                       {}};
            tWebSocketReceived message;
            for (int i = 0; i < 3 && ws.TakeReceivedMessage(message); ++i)
                r.second.emplace_back(message.payload.c_str(), message.payload.Length());
            return r;
        });
        longest = std::max(longest, batch.first);
        taken.insert(taken.end(), batch.second.begin(), batch.second.end());
    }
    sender.join();
    EXPECT_EQ(sendFailure, "");
    EXPECT_LE(longest, c.queuedAtMost) << c.what;
    ASSERT_EQ(taken.size(), static_cast<size_t>(Messages)) << c.what;
    for (int i = 0; i < Messages; ++i)
        ASSERT_TRUE(taken[i] == request(i)) << c.what << ": message " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TwsBacklog,
    ::testing::Values(BacklogCase{"the count of requests", 16, 1 << 30, 40, 16},
                      BacklogCase{"the bytes of requests", 256, 16 * 1024, 4 * 1024, 4},
                      BacklogCase{"one request over the bytes", 256, 1000, 4000, 1}));

// Connections that each send up to `pieces` pieces of one message they never finish, all at
// once, each from a thread of its own. A piece the endpoint does not take waits until the
// holders go (their sockets are then shut down), so a slow endpoint never cuts a holder's part
// short: each part ends sent whole or stopped for the budget, whatever the machine's speed.
class Holders {
public:
    Holders(int port, int count, int pieces, std::size_t pieceSize) : piece(pieceSize, 'h') {
        WsClientOptions options;
        options.timeoutMs = 300000; // a bound for a test gone wrong; the holders' end wakes them
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<WsClient>());
            if (!clients.back()->connect(port, options))
                connectError = clients.back()->lastError();
        }
        if (!connectError.empty())
            return;
        for (auto& client : clients)
            senders.emplace_back([this, pieces, client = client.get()] {
                bool sent = client->sendFrame(WsClient::Binary, piece, false);
                for (int i = 1; sent && i < pieces; ++i)
                    sent = client->sendFrame(WsClient::Continuation, piece, false);
                if (sent)
                    ++partsSent;
            });
    }
    ~Holders() {
        for (auto& client : clients)
            client->interrupt();
        for (std::thread& sender : senders)
            sender.join();
    }
    Holders(const Holders&) = delete;
    Holders& operator=(const Holders&) = delete;

    // Empty when every holder connected.
    const std::string& error() const { return connectError; }
    // Waits until the holders have taken the budget past its limit and each has sent its part
    // or is stopped for the budget (a part sent may still be on its way in). What they hold
    // then only grows until they go: a connection stopped mid-message cannot lower its bytes,
    // so nothing lets it go.
    bool overTheBudget(Worker& worker) const {
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        const auto settled = [&] {
            const auto [over, stopped] = worker.run(
                [](tWS& ws) { return std::make_pair(ws.budget.over(), ws.budget.stopped); });
            return over && partsSent + stopped >= static_cast<int>(clients.size());
        };
        while (!settled() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return settled();
    }

private:
    const std::string piece;
    std::string connectError;
    std::vector<std::unique_ptr<WsClient>> clients;
    std::vector<std::thread> senders;
    std::atomic<int> partsSent{0};
};

// The endpoint's budget as its worker sees it: the bytes held, the connections stopped for it,
// and the connections listed.
struct BudgetState {
    std::int64_t total = 0;
    int stopped = 0;
    int connected = 0;
};

BudgetState budgetOf(Worker& worker) {
    return worker.run([](tWS& ws) {
        return BudgetState{ws.budget.total, ws.budget.stopped, ws.nConnected()};
    });
}

// Waits until the budget reaches a state (at most Patience): whether it did.
bool waitForBudget(Worker& worker, const std::function<bool(const BudgetState&)>& reached) {
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    for (BudgetState now = budgetOf(worker); std::chrono::steady_clock::now() < deadline;
         now = budgetOf(worker)) {
        if (reached(now))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Messages that never end hold their bytes all the same: past the endpoint's budget the
// connections holding the most are no longer read (once they have stopped one another with
// nothing else held, only within the room let-finish messages share, and the first of them to
// its end), a small client is served meanwhile, and the budget is whole again once they have
// gone. A message larger than a connection's bound is still read to its end.
TEST_F(TwsTest, UnfinishedMessagesStayWithinTheBudget) {
    constexpr std::int64_t Limit = 16ll * 1024 * 1024;
    auto worker = startServer(Worker::Mode::Echo, [&](tWS& ws) {
        ws.budget.bounds.limit = Limit;
        ws.budget.bounds.stallAfter = NoStall;
        ws.backlogBounds.maxRequestBytes = 4 * 1024 * 1024;
    });
    ASSERT_TRUE(worker);
    constexpr int Hogs = 4;
    // Each sends up to 12 MiB of one message without its last fragment, all four at once.
    auto hogs = std::make_unique<Holders>(port, Hogs, 12, 1024 * 1024);
    ASSERT_EQ(hogs->error(), "");
    ASSERT_TRUE(hogs->overTheBudget(*worker));
    const auto held = [&] { return worker->run([](tWS& ws) { return ws.budget.total; }); };
    // What the library had read before reading stopped comes on top: a buffer per connection.
    const std::int64_t room = tWSBudgetBounds{Limit}.finishRoom();
    EXPECT_LE(held(), room + 12ll * 1024 * 1024 + Hogs * 2ll * 1024 * 1024);
    EXPECT_GT(held(), Limit / 2);

    WsClient small;
    ASSERT_TRUE(small.connect(port)) << small.lastError();
    std::string reply;
    ASSERT_TRUE(small.exchange("still served", reply)) << small.lastError();
    EXPECT_EQ(reply, "still served");

    hogs.reset();
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (held() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(held(), 0);

    // 6 MiB in one message, over the connection's 4 MiB bound, alone: read to its end.
    const std::string large = randomBytes(6 * 1024 * 1024, 28);
    ASSERT_TRUE(small.sendFragmented(large, 256 * 1024));
    ASSERT_EQ(small.receive(reply), WsResult::Ok) << small.lastError();
    EXPECT_TRUE(reply == large);
    worker->stop();
}

// Past the ceiling a reply is never thrown away for waiting, however large: a local program's
// connection, of the owner holding the most, takes its 16 MiB whole, while the request it sent
// behind the first waits for it (its owner holds a reply not yet taken); a page's request beside
// it is taken at once, and the local program's once it has read.
TEST_F(TwsTest, PastTheCeilingALargeReplyArrivesWholeAndItsOwnersNextRequestWaits) {
    constexpr std::int64_t MiB = 1024 * 1024;
    constexpr std::int64_t Limit = 32 * MiB; // small holders 4 MiB, ceiling 36 MiB
    const std::string page = "https://page.example";
    auto worker = startServer(Worker::Mode::Hold, [&](tWS& ws) {
        ws.budget.bounds.limit = Limit;
        ws.budget.bounds.stallAfter = NoStall;
        ws.AddAllowedOrigin(page.c_str());
    });
    ASSERT_TRUE(worker);
    WsClient pageClient, heavy;
    WsClientOptions options;
    options.timeoutMs = 30000;
    ASSERT_TRUE(heavy.connect(port, options)) << heavy.lastError();
    options.origin = page;
    ASSERT_TRUE(pageClient.connect(port, options)) << pageClient.lastError();
    ASSERT_TRUE(heavy.sendBinary("first"));
    ASSERT_TRUE(heavy.sendBinary("next"));
    ASSERT_TRUE(waitQueued(*worker, 2));
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    tWebSocketReceived first;
    ASSERT_TRUE(worker->run([&](tWS& ws) { return ws.TakeReceivedMessage(first); }));
    ASSERT_EQ(std::string(first.payload.c_str(), first.payload.Length()), "first");

    // Five more local connections, each sending more than its part: over the limit.
    Holders holders(port, 5, 120, 64 * 1024);
    ASSERT_EQ(holders.error(), "");
    ASSERT_TRUE(holders.overTheBudget(*worker));
    const std::string large = randomBytes(static_cast<std::size_t>(16 * MiB), 31);
    EXPECT_EQ(worker->run([&](tWS& ws) {
        return ws.Send(large.data(), static_cast<int>(large.size()), first.connectionId, 1000,
                       LWS_WRITE_BINARY);
    }),
              static_cast<int>(large.size()));
    ASSERT_TRUE(worker->run([](tWS& ws) { return ws.budget.pastCeiling(); }));

    ASSERT_TRUE(pageClient.sendBinary("page's"));
    std::vector<std::string> taken;
    while (taken.empty() && std::chrono::steady_clock::now() < deadline) {
        taken = worker->run(takeAll);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(taken, std::vector<std::string>{"page's"});
    EXPECT_TRUE(worker->run(takeAll).empty())
        << "the owner's next request was taken, its reply unread";

    std::string reply;
    ASSERT_EQ(heavy.receive(reply), WsResult::Ok) << heavy.lastError();
    EXPECT_TRUE(reply == large);
    taken.clear();
    while (taken.empty() && std::chrono::steady_clock::now() < deadline) {
        taken = worker->run(takeAll);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(taken, std::vector<std::string>{"next"});
    EXPECT_TRUE(heavy.isOpen());
    worker->stop();
}

// What the library keeps of a reply its socket did not take counts in the budget until the
// client has read it: a client that does not read holds its replies wherever they wait.
TEST_F(TwsTest, ARepliesPartTheLibraryKeepsCountsUntilItIsRead) {
    constexpr std::int64_t Large = 24ll * 1024 * 1024;
    auto worker = startServer(Worker::Mode::Record);
    ASSERT_TRUE(worker);
    WsClient client;
    WsClientOptions options;
    options.timeoutMs = 30000;
    ASSERT_TRUE(client.connect(port, options)) << client.lastError();
    const int id = idOf(*worker, client, 0);
    const std::string large = randomBytes(static_cast<std::size_t>(Large), 32);
    EXPECT_EQ(worker->run([&](tWS& ws) {
        return ws.Send(large.data(), static_cast<int>(large.size()), id, 1000, LWS_WRITE_BINARY);
    }),
              static_cast<int>(large.size()));
    // Far more than the sockets between the two hold: the rest waits somewhere.
    EXPECT_EQ(budgetOf(*worker).total, Large);
    std::string reply;
    ASSERT_EQ(client.receive(reply), WsResult::Ok) << client.lastError();
    EXPECT_TRUE(reply == large);
    EXPECT_TRUE(waitForBudget(*worker, [](const BudgetState& b) { return b.total == 0; }))
        << budgetOf(*worker).total << " bytes still counted";
    worker->stop();
}

// A small reply written at once, whose tail its socket does not take, counts in the budget as
// soon as the library keeps that tail, not only once a later reply waits behind it.
TEST_F(TwsTest, ASmallReplyWrittenAtOnceCountsWhatTheLibraryKeeps) {
    auto worker = startServer(Worker::Mode::Hold);
    ASSERT_TRUE(worker);
    WsClient client;
    ASSERT_TRUE(client.connect(port)) << client.lastError();
    ASSERT_TRUE(client.sendBinary("hello"));
    tWebSocketReceived hello;
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (!worker->run([&](tWS& ws) { return ws.TakeReceivedMessage(hello); }) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int id = hello.connectionId;
    ASSERT_GT(id, 0);
    // One reply a job, each between two passes with nothing of the connection waiting: written
    // at once, until the socket takes one only in part.
    const std::string reply(60 * 1024, 's');
    struct State {
        std::int64_t total;
        bool queued;
        std::int64_t unsent;
    };
    State state{0, false, 0};
    int sent = 0;
    for (; sent < 2000 && state.total == 0; ++sent)
        state = worker->run([&](tWS& ws) {
            EXPECT_EQ(
                ws.Send(reply.data(), static_cast<int>(reply.size()), id, 1000, LWS_WRITE_BINARY),
                static_cast<int>(reply.size()));
            const tWSBacklog* backlog = ws.findWebSocketConn(id)->backlog;
            return State{ws.budget.total, backlog->hasReplies(), backlog->unsentByteCount()};
        });
    ASSERT_GT(state.total, 0) << "the sockets took " << sent << " replies";
    EXPECT_FALSE(state.queued) << "counted only once a reply waited behind the kept one";
    EXPECT_EQ(state.unsent, static_cast<std::int64_t>(reply.size()));
    worker->stop();
}

// Over the limit, replies the library keeps part of are given up at a stall only when their
// client does not read them: one read slowly (4 MiB a second: the library tells nothing until
// it has written all, the client's kernel tells how far it has read) arrives whole through
// several stalls, while one nobody reads goes with its connection.
TEST_F(TwsTest, OverTheLimitOnlyAReplyNobodyReadsIsGivenUp) {
    constexpr std::int64_t MiB = 1024 * 1024;
    auto worker = startServer(Worker::Mode::Hold, [](tWS& ws) {
        ws.budget.bounds.limit = 8 * MiB;
        ws.budget.bounds.stallAfter = std::chrono::seconds(2);
    });
    ASSERT_TRUE(worker);
    WsClient slow, none;
    WsClientOptions options;
    options.timeoutMs = 60000;
    ASSERT_TRUE(none.connect(port, options)) << none.lastError();
    options.readBytesPerSecond = 4 * MiB;
    ASSERT_TRUE(slow.connect(port, options)) << slow.lastError();
    ASSERT_TRUE(slow.sendBinary("slow"));
    ASSERT_TRUE(none.sendBinary("none"));
    std::map<std::string, int> ids;
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (ids.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        worker->run([&](tWS& ws) {
            tWebSocketReceived message;
            while (ws.TakeReceivedMessage(message))
                ids[std::string(message.payload.c_str(), message.payload.Length())] =
                    message.connectionId;
            return 0;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(ids.size(), 2u);
    const std::string slowReply = randomBytes(static_cast<std::size_t>(24 * MiB), 33);
    const std::string unread(static_cast<std::size_t>(4 * MiB), 'u');
    worker->run([&](tWS& ws) {
        ws.Send(slowReply.data(), static_cast<int>(slowReply.size()), ids["slow"], 1000,
                LWS_WRITE_BINARY);
        ws.Send(unread.data(), static_cast<int>(unread.size()), ids["none"], 1000,
                LWS_WRITE_BINARY);
        return 0;
    });
    std::string reply;
    ASSERT_EQ(slow.receive(reply), WsResult::Ok) << slow.lastError();
    EXPECT_TRUE(reply == slowReply);
    EXPECT_TRUE(slow.isOpen());
    EXPECT_TRUE(none.waitClosed(30000)) << "the reply nobody read was kept";
    worker->stop();
}

// Sends one message of `size` bytes of `fill` in fragments of 64 KiB on a thread of its own;
// joined (and its outcome told) by result(). With `lastWhen`, its last fragment waits for that
// flag (30 s at most), so the message cannot end before the test lets it.
class Upload {
public:
    Upload(WsClient& client, std::size_t size, char fill,
           const std::atomic<bool>* lastWhen = nullptr)
        : thread([this, &client, size, fill, lastWhen] {
              const std::string piece(64 * 1024, fill);
              bool sent = true;
              for (std::size_t at = 0; sent && at < size; at += piece.size()) {
                  const bool last = at + piece.size() >= size;
                  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                  while (last && lastWhen && !*lastWhen &&
                         std::chrono::steady_clock::now() < giveUp)
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  sent = client.sendFrame(at == 0 ? WsClient::Binary : WsClient::Continuation,
                                          std::string_view(piece).substr(0, size - at), last);
              }
              outcome = sent ? "sent" : "send failed: " + client.lastError();
          }) {}
    ~Upload() { result(); }
    std::string result() {
        if (thread.joinable())
            thread.join();
        return outcome;
    }

private:
    std::string outcome;
    std::thread thread;
};

// A connection stopped for the budget in the middle of a message goes on to its end once the
// others have left and the budget has eased, though its own bytes never fell.
TEST_F(TwsTest, AConnectionStoppedMidMessageFinishesOnceTheOthersHaveLeft) {
    constexpr std::int64_t Limit = 8ll * 1024 * 1024;
    constexpr std::size_t Size = 3 * 1024 * 1024;
    auto worker = startServer(Worker::Mode::Record, [&](tWS& ws) {
        ws.budget.bounds.limit = Limit;
        ws.budget.bounds.stallAfter = NoStall;
    });
    ASSERT_TRUE(worker);
    // Two holders, each read whole, however slowly: within the budget.
    auto holders = std::make_unique<Holders>(port, 2, 3, 1024 * 1024);
    ASSERT_EQ(holders->error(), "");
    ASSERT_TRUE(
        waitForBudget(*worker, [](const BudgetState& b) { return b.total >= 6 * 1024 * 1024; }));

    WsClient late;
    WsClientOptions options;
    options.timeoutMs = 30000;
    ASSERT_TRUE(late.connect(port, options)) << late.lastError();
    Upload upload(late, Size, 'l');
    ASSERT_TRUE(waitForBudget(*worker, [](const BudgetState& b) { return b.stopped == 1; }))
        << "the late message was not stopped";
    holders.reset();
    const std::vector<Received> got = worker->waitReceived(1);
    ASSERT_EQ(got.size(), 1u) << "the stopped message never ended";
    EXPECT_TRUE(got[0].payload == std::string(Size, 'l'));
    EXPECT_EQ(upload.result(), "sent");
    worker->stop();
}

// Honest uploads that meet stop one another short of their ends; none can lower its own
// bytes. Once one has waited for the stall, the budget still has room below its ceiling: they
// are let go on to their ends (one owner's together) rather than one of them given up, so all
// three end and none is closed. (Their last fragments wait until the budget is over its limit:
// none ends before they meet. Over the limit lasts until one ends; a stop does not, since a stall
// lets it finish at the next look, and a test that missed it on a loaded machine held its
// uploads back until the stall gave them up for holding still. Their pause until the test has
// seen it is far shorter than the stall's time.)
TEST_F(TwsTest, UploadsThatStopOneAnotherAreLetFinish) {
    constexpr std::int64_t Limit = 8ll * 1024 * 1024; // the ceiling: 9 MiB
    constexpr std::size_t Size = 3 * 1024 * 1024;
    constexpr int Uploads = 3;
    auto worker = startServer(Worker::Mode::Record, [&](tWS& ws) {
        ws.budget.bounds.limit = Limit;
        ws.budget.bounds.stallAfter = std::chrono::seconds(3);
    });
    ASSERT_TRUE(worker);
    std::vector<std::unique_ptr<WsClient>> clients;
    for (int i = 0; i < Uploads; ++i) {
        clients.push_back(std::make_unique<WsClient>());
        WsClientOptions options;
        options.timeoutMs = 30000;
        ASSERT_TRUE(clients.back()->connect(port, options)) << clients.back()->lastError();
    }
    std::atomic<bool> met{false};
    std::vector<std::unique_ptr<Upload>> uploads;
    for (int i = 0; i < Uploads; ++i)
        uploads.push_back(
            std::make_unique<Upload>(*clients[i], Size, static_cast<char>('a' + i), &met));
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (!worker->run([](tWS& ws) { return ws.budget.over(); }) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    met = true;
    const std::vector<Received> got = worker->waitReceived(Uploads);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(Uploads));
    std::set<char> finished;
    for (const Received& message : got) {
        ASSERT_EQ(message.payload.size(), Size);
        EXPECT_EQ(message.payload.find_first_not_of(message.payload[0]), std::string::npos);
        finished.insert(message.payload[0]);
    }
    EXPECT_EQ(finished.size(), static_cast<std::size_t>(Uploads));
    for (int i = 0; i < Uploads; ++i) {
        EXPECT_EQ(uploads[i]->result(), "sent");
        EXPECT_TRUE(clients[i]->isOpen());
    }
    EXPECT_EQ(worker->run([](tWS& ws) { return ws.nConnected(); }), Uploads);
    worker->stop();
}

// Local programs are one owner, however many connections they open: one that holds most of
// the budget makes another local connection's message of under 2 MiB (the small holders' share
// at this limit) stop as it takes the budget over, while a page's message of the same size
// beside them, another owner, is read to its end.
TEST_F(TwsTest, LocalProgramsAreOneOwner) {
    constexpr std::int64_t Limit = 16ll * 1024 * 1024; // small holders 2 MiB, ceiling 18 MiB
    constexpr std::size_t Size = 1792 * 1024;
    const std::string page = "https://page.example";
    auto worker = startServer(Worker::Mode::Record, [&](tWS& ws) {
        ws.budget.bounds.limit = Limit;
        ws.budget.bounds.stallAfter = NoStall;
        ws.AddAllowedOrigin(page.c_str());
    });
    ASSERT_TRUE(worker);
    Holders holder(port, 1, 15, 1024 * 1024);
    ASSERT_EQ(holder.error(), "");
    ASSERT_TRUE(
        waitForBudget(*worker, [](const BudgetState& b) { return b.total >= 15 * 1024 * 1024; }));

    WsClient local, pageClient;
    WsClientOptions options;
    options.timeoutMs = 30000;
    ASSERT_TRUE(local.connect(port, options)) << local.lastError();
    options.origin = page;
    ASSERT_TRUE(pageClient.connect(port, options)) << pageClient.lastError();
    Upload fromLocal(local, Size, 'l');
    ASSERT_TRUE(waitForBudget(*worker, [](const BudgetState& b) { return b.stopped == 1; }))
        << "the local program's second connection was read on";
    Upload fromPage(pageClient, Size, 'p');
    const std::vector<Received> got = worker->waitReceived(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, std::string(Size, 'p'));
    EXPECT_EQ(fromPage.result(), "sent");
    EXPECT_EQ(budgetOf(*worker).stopped, 1) << "the local connection was let go";
    EXPECT_EQ(worker->receivedSoFar().size(), 1u);
    local.interrupt();
    worker->stop();
}

// A client that leaves while its connection is stopped in the middle of a message has that
// message dropped with the connection at once: its bytes leave the budget, and what it had sent
// of the rest (its last fragment included) is not read on for nothing.
TEST_F(TwsTest, APeerThatLeavesStoppedMidMessageTakesItsBytesAtOnce) {
    constexpr std::int64_t Limit = 8ll * 1024 * 1024;
    // Stopped after about 2 MiB: the rest, two pieces, fits the sockets' buffers even while the
    // kernel is short of memory for them (with half a MiB left, a machine whose other sockets
    // held 1.5 GB kept the client's last send waiting for good).
    constexpr std::size_t Size = 2 * 1024 * 1024 + 128 * 1024;
    auto worker = startServer(Worker::Mode::Record, [&](tWS& ws) {
        ws.budget.bounds.limit = Limit;
        ws.budget.bounds.stallAfter = NoStall;
    });
    ASSERT_TRUE(worker);
    Holders holder(port, 1, 6, 1024 * 1024);
    ASSERT_EQ(holder.error(), "");
    ASSERT_TRUE(
        waitForBudget(*worker, [](const BudgetState& b) { return b.total >= 6 * 1024 * 1024; }));

    WsClient leaving;
    WsClientOptions options;
    options.timeoutMs = 30000;
    ASSERT_TRUE(leaving.connect(port, options)) << leaving.lastError();
    std::atomic<bool> stopped{false};
    Upload upload(leaving, Size, 'x', &stopped);
    ASSERT_TRUE(waitForBudget(*worker, [](const BudgetState& b) { return b.stopped == 1; }));
    stopped = true;
    // The rest, its last fragment too, waits in the sockets' buffers.
    ASSERT_EQ(upload.result(), "sent");
    leaving.disconnect();
    ASSERT_TRUE(waitForBudget(*worker, [](const BudgetState& b) { return b.connected == 1; }))
        << "the stopped connection stayed";
    EXPECT_EQ(budgetOf(*worker).total, 6 * 1024 * 1024);
    EXPECT_TRUE(worker->receivedSoFar().empty()) << "the message was read on to its end";
    worker->stop();
}

// Whole requests a client sends before it leaves are still carried out, and count in the
// budget until they are: clients that each send a MiB of them and leave, one after another,
// fill it as far as connections that stay would, and the owner's next client, over the limit,
// is stopped. Taken, in order, they leave the budget whole again and let the newcomer go on.
TEST_F(TwsTest, RequestsOfClientsThatLeftCountUntilTheyAreCarriedOut) {
    constexpr std::int64_t Limit = 8ll * 1024 * 1024;
    constexpr int Leaving = 8, Each = 16;
    constexpr std::size_t Size = 64 * 1024;
    auto worker = startServer(Worker::Mode::Hold, [&](tWS& ws) {
        ws.budget.bounds.limit = Limit;
        ws.budget.bounds.stallAfter = NoStall;
    });
    ASSERT_TRUE(worker);
    const auto queuedBytes = [&] {
        return worker->run([](tWS& ws) {
            std::int64_t bytes = 0;
            for (const tWebSocketReceived& message : ws.receivedMessages)
                bytes += message.payload.Length();
            return bytes;
        });
    };
    WsClientOptions options;
    options.timeoutMs = 30000;
    for (int i = 0; i < Leaving; ++i) {
        WsClient leaving;
        ASSERT_TRUE(leaving.connect(port, options)) << leaving.lastError();
        for (int k = 0; k < Each; ++k)
            ASSERT_TRUE(leaving.sendBinary(std::string(Size, static_cast<char>('a' + i))));
        ASSERT_TRUE(waitQueued(*worker, static_cast<std::size_t>((i + 1) * Each)));
        leaving.disconnect();
        ASSERT_TRUE(waitForBudget(*worker, [](const BudgetState& b) { return b.connected == 0; }));
        ASSERT_EQ(budgetOf(*worker).total, queuedBytes()) << "after client " << i << " left";
    }
    // The budget is at its limit: the next client's first request takes it over, and stops it.
    WsClient staying;
    ASSERT_TRUE(staying.connect(port, options)) << staying.lastError();
    for (int k = 0; k < Each; ++k)
        ASSERT_TRUE(staying.sendBinary(std::string(Size, 's')));
    ASSERT_TRUE(waitForBudget(*worker, [](const BudgetState& b) { return b.stopped == 1; }));
    EXPECT_LE(budgetOf(*worker).total, Limit + 2 * std::int64_t{Size});

    const std::vector<std::string> left = worker->run(takeAll);
    ASSERT_GE(left.size(), static_cast<std::size_t>(Leaving * Each));
    for (int i = 0; i < Leaving * Each; ++i)
        ASSERT_EQ(left[static_cast<std::size_t>(i)][0], static_cast<char>('a' + i / Each))
            << "request " << i;
    ASSERT_TRUE(waitQueued(*worker, static_cast<std::size_t>(Each) -
                                        (left.size() - static_cast<std::size_t>(Leaving * Each))));
    worker->run(takeAll);
    EXPECT_EQ(budgetOf(*worker).total, 0);
    worker->stop();
}

// One message past its share of the budget closes its connection and is dropped; the other
// connections, one of them in the middle of a message of its own, go on.
TEST_F(TwsTest, AMessagePastItsShareOfTheBudgetClosesOnlyItsConnection) {
    constexpr std::int64_t Share = 1024 * 1024;
    auto worker = startServer(Worker::Mode::Record,
                              [&](tWS& ws) { ws.budget.bounds.maxMessageBytes = Share; });
    ASSERT_TRUE(worker);
    WsClient large, other;
    ASSERT_TRUE(large.connect(port)) << large.lastError();
    ASSERT_TRUE(other.connect(port)) << other.lastError();
    ASSERT_TRUE(other.sendFrame(WsClient::Binary, std::string(Share / 2, 'o'), false));
    ASSERT_TRUE(large.sendFrame(WsClient::Binary, std::string(Share, 'l'), false));
    // The share itself is allowed; one byte more is not.
    large.sendFrame(WsClient::Continuation, "!", false);
    EXPECT_TRUE(large.waitClosed()) << large.lastError();

    ASSERT_TRUE(other.sendFrame(WsClient::Continuation, std::string(Share / 2, 'o'), true));
    const std::vector<Received> got = worker->waitReceived(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, std::string(Share, 'o'));
    EXPECT_EQ(worker->run([](tWS& ws) { return ws.nConnected(); }), 1);
    EXPECT_EQ(worker->run([](tWS& ws) { return ws.budget.total; }), 0)
        << "the dropped message still counts";
    worker->stop();
}

// Another user's process is closed as it is accepted, before TLS, and told about once.
TEST_F(TwsTest, APeerOfAnotherUserIsRefusedAtAccept) {
    std::vector<std::pair<bool, std::uint32_t>> refused; // written on the worker
    const std::uint32_t me = ::geteuid();
    auto worker = startServer(Worker::Mode::Echo, [&](tWS& ws) {
        ws.peerUid = me + 1;
        ws.onPeerRefused = [&](bool found, std::uint32_t uid) { refused.emplace_back(found, uid); };
    });
    ASSERT_TRUE(worker);
    for (const char* origin : {"", "https://app.example.com"}) {
        WsClient client;
        WsClientOptions options;
        options.origin = origin;
        EXPECT_FALSE(client.connect(port, options)) << origin;
        EXPECT_EQ(client.httpStatus(), 0) << origin << ": no HTTP answer at all";
    }
    EXPECT_EQ(worker->run([](tWS& ws) { return ws.nConnected() + ws.handshakesUnderWay(); }), 0);
    worker->stop();
    EXPECT_EQ(refused, (std::vector<std::pair<bool, std::uint32_t>>{{true, me}, {true, me}}));
}

// From an IPv4 socket and from an IPv6 one connected to ::ffff:127.0.0.1 alike.
TEST_F(TwsTest, APeerOfThisUserIsServed) {
    bool refused = false;
    auto worker = startServer(Worker::Mode::Echo, [&](tWS& ws) {
        ws.peerUid = static_cast<std::uint32_t>(::geteuid());
        ws.onPeerRefused = [&](bool, std::uint32_t) { refused = true; };
    });
    ASSERT_TRUE(worker);
    for (bool mapped : {false, true}) {
        WsClient client;
        WsClientOptions options;
        options.ipv6Mapped = mapped;
        ASSERT_TRUE(client.connect(port, options)) << mapped << ": " << client.lastError();
        std::string reply;
        ASSERT_TRUE(client.exchange("mine", reply)) << mapped;
        EXPECT_EQ(reply, "mine") << mapped;
    }
    worker->stop();
    EXPECT_FALSE(refused);
}

// A peer whose socket the kernel no longer names as ESTABLISHED when the connection is
// accepted (closed, or reset, before the endpoint got to it) has no owner that could be
// served: it is refused as one whose owner cannot be found.
TEST_F(TwsTest, APeerWhoseOwnerCannotBeFoundIsRefused) {
    std::vector<bool> refusedFound; // written on the worker
    auto worker = startServer(Worker::Mode::Echo, [&](tWS& ws) {
        ws.peerUid = static_cast<std::uint32_t>(::geteuid());
        ws.onPeerRefused = [&](bool found, std::uint32_t) { refusedFound.push_back(found); };
    });
    ASSERT_TRUE(worker);
    for (bool reset : {false, true}) {
        // Connected and gone while the worker is held between two passes: its next pass
        // accepts a connection whose peer has left.
        worker->run([&](tWS&) {
            const int fd = connectLoopback(port);
            EXPECT_GE(fd, 0);
            if (reset) {
                linger abort{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            }
            ::close(fd);
            return 0;
        });
        const std::size_t expected = reset ? 2 : 1;
        const auto refusals = [&] {
            return worker->run([&](tWS&) { return refusedFound.size(); });
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (refusals() < expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(refusals(), expected) << (reset ? "reset" : "closed") << ": not refused";
    }
    EXPECT_EQ(worker->run([](tWS& ws) { return ws.nConnected() + ws.handshakesUnderWay(); }), 0);
    worker->stop();
    EXPECT_EQ(refusedFound, (std::vector<bool>{false, false}));
}

struct HandshakeBoundCase {
    const char* what;
    int bound;   // set on the endpoint before its start; 0: its own
    int counted; // the unfinished handshakes it keeps
};

class TwsHandshakes : public TwsTest, public ::testing::WithParamInterface<HandshakeBoundCase> {};

// Connections that never finish their handshake are bounded: past the bound a new one is
// closed as it is accepted, and once they have gone the next client is served.
TEST_P(TwsHandshakes, UnfinishedHandshakesAreBounded) {
    const HandshakeBoundCase& c = GetParam();
    auto worker = startServer(Worker::Mode::Echo, [&](tWS& ws) {
        if (c.bound > 0)
            ws.maxHandshakes = c.bound;
    });
    ASSERT_TRUE(worker);
    // The library itself ends a connection that has said nothing 10 s after it came
    // (libwebsockets 4.1, measured), so the counts below are the bound's alone only when they
    // were all taken within 10 s of the first silent connection. They are judged then; a
    // machine that held the test back longer leaves only that the bound was never passed.
    constexpr auto LibraryHandshakeTimeout = std::chrono::seconds(10);
    const auto firstSilent = std::chrono::steady_clock::now();
    std::vector<int> silent;
    for (int i = 0; i < c.counted; ++i) {
        silent.push_back(connectLoopback(port));
        ASSERT_GE(silent.back(), 0);
    }
    const auto counted = [&] {
        return worker->run([](tWS& ws) { return ws.handshakesUnderWay(); });
    };
    while (counted() < c.counted &&
           std::chrono::steady_clock::now() < firstSilent + LibraryHandshakeTimeout)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int reached = counted();
    WsClient late;
    WsClientOptions quick;
    quick.timeoutMs = 3000;
    const bool lateServed = late.connect(port, quick);
    const int lateStatus = late.httpStatus();
    const int afterLate = counted();
    const auto countsTaken = std::chrono::steady_clock::now() - firstSilent;
    if (countsTaken < LibraryHandshakeTimeout) {
        EXPECT_EQ(reached, c.counted) << c.what;
        EXPECT_FALSE(lateServed) << c.what;
        EXPECT_EQ(lateStatus, 0) << c.what;
        EXPECT_EQ(afterLate, c.counted) << c.what;
    } else {
        EXPECT_LE(reached, c.counted) << c.what;
        EXPECT_LE(afterLate, c.counted) << c.what;
        std::cout << c.what << ": counts taken "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(countsTaken).count()
                  << " ms after the first silent connection, past the library's own end of it: "
                     "only the bound's maximum judged\n";
    }
    for (int fd : silent)
        ::close(fd);
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (counted() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(counted(), 0) << "a connection that left before its handshake is still counted";
    WsClient next;
    ASSERT_TRUE(next.connect(port)) << next.lastError();
    std::string reply;
    EXPECT_TRUE(next.exchange("served", reply));
    EXPECT_EQ(counted(), 0) << "an established connection is still counted";
    worker->stop();
}

INSTANTIATE_TEST_SUITE_P(Table, TwsHandshakes,
                         ::testing::Values(HandshakeBoundCase{"a bound of 4", 4, 4},
                                           HandshakeBoundCase{"the endpoint's own", 0, 256}));

// A handshake takes a few round trips, a pass each: after a long request of the worker, the
// passes served for handshakes let a newcomer's finish at once, while one that never sends
// anything holds them only for their bound.
TEST_F(TwsTest, AHandshakeFinishesInThePassesServedForIt) {
    tWS ws;
    ws.localhostOnly = true;
    ws.certFile = certFile().c_str();
    ws.keyFile = keyFile().c_str();
    port = testsupport::freeLoopbackPort();
    ASSERT_EQ(ws.StartServer(port, true), 0);
    const auto acceptedWithin = [&ws](int handshakes) {
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (ws.handshakesUnderWay() < handshakes && std::chrono::steady_clock::now() < deadline)
            ws.PingServer(10);
        return ws.handshakesUnderWay() == handshakes;
    };
    const int silent = connectLoopback(port);
    ASSERT_GE(silent, 0);
    ASSERT_TRUE(acceptedWithin(1));
    ws.ServeHandshakes(std::chrono::milliseconds(100));
    EXPECT_EQ(ws.handshakesUnderWay(), 1) << "the silent one";

    std::atomic<bool> connected{false};
    WsClient client;
    std::thread connecting([&] {
        WsClientOptions options;
        options.timeoutMs = 60000;
        connected = client.connect(port, options);
    });
    ASSERT_TRUE(acceptedWithin(2));
    // The worker was elsewhere meanwhile; now the passes for handshakes, until the silent one is
    // all that is left (a bound a slow machine never meets).
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (ws.nConnected() == 0 && std::chrono::steady_clock::now() < deadline)
        ws.ServeHandshakes(std::chrono::seconds(1));
    EXPECT_EQ(ws.nConnected(), 1);
    EXPECT_EQ(ws.handshakesUnderWay(), 1);
    connecting.join();
    EXPECT_TRUE(connected) << client.lastError();
    ::close(silent);
}

// An upgrade request that comes some seconds after the TLS handshake (it waited behind a
// request of the worker that builds a large reply) is answered: the connection is not an idle
// one to be ended after the library's 5 s.
TEST_F(TwsTest, AnUpgradeRequestSecondsAfterTheTlsHandshakeIsAnswered) {
    auto worker = startServer(Worker::Mode::Echo);
    ASSERT_TRUE(worker);
    WsClient late;
    WsClientOptions options;
    options.upgradeDelayMs = 7000;
    options.timeoutMs = 30000;
    ASSERT_TRUE(late.connect(port, options)) << late.lastError();
    std::string echo;
    ASSERT_TRUE(late.exchange("late", echo)) << late.lastError();
    EXPECT_EQ(echo, "late");
    worker->stop();
}

TEST_F(TwsTest, IsOpenUntilACloseBegins) {
    auto worker = startServer(Worker::Mode::Record);
    ASSERT_TRUE(worker);
    WsClient client;
    ASSERT_TRUE(client.connect(port));
    ASSERT_EQ(idOf(*worker, client, 0), 1);
    auto states = worker->run([](tWS& ws) {
        bool before = ws.IsOpen(1);
        bool unknown = ws.IsOpen(2);
        ws.CloseConnection(1);
        return std::make_tuple(before, unknown, ws.IsOpen(1));
    });
    EXPECT_TRUE(std::get<0>(states));
    EXPECT_FALSE(std::get<1>(states));
    EXPECT_FALSE(std::get<2>(states));
}

// Replies go out one right after another on several connections at once; each connection
// gets exactly its own replies, whole and in order, and every send reports its length.
TEST_F(TwsTest, BackToBackRepliesOnSeveralConnections) {
    auto worker = startServer(Worker::Mode::Echo);
    ASSERT_TRUE(worker);
    constexpr int Clients = 8, Batch = 64, Rounds = 3;
    std::vector<std::unique_ptr<WsClient>> clients;
    for (int c = 0; c < Clients; ++c) {
        clients.push_back(std::make_unique<WsClient>());
        ASSERT_TRUE(clients.back()->connect(port)) << c << ": " << clients.back()->lastError();
    }
    auto request = [](int round, int c, int i) {
        // Sizes vary so that frame headers of different lengths follow one another; all of
        // a batch fits the socket buffers while the client writes everything before reading.
        return "round " + std::to_string(round) + " client " + std::to_string(c) + " message " +
               std::to_string(i) + " " + std::string(static_cast<size_t>(i * 37 % 300), '.');
    };
    size_t expectedReplies = 0;
    for (int round = 0; round < Rounds; ++round) {
        for (int c = 0; c < Clients; ++c)
            for (int i = 0; i < Batch; ++i)
                ASSERT_TRUE(clients[c]->sendBinary(request(round, c, i)))
                    << clients[c]->lastError();
        for (int c = 0; c < Clients; ++c) {
            for (int i = 0; i < Batch; ++i) {
                std::string reply;
                ASSERT_EQ(clients[c]->receive(reply), WsResult::Ok)
                    << "round " << round << " client " << c << " reply " << i << ": "
                    << clients[c]->lastError();
                ASSERT_EQ(reply, request(round, c, i));
            }
        }
        expectedReplies += Clients * Batch;
    }
    for (auto& client : clients) {
        std::string stray;
        EXPECT_EQ(client->receive(stray, 100), WsResult::Timeout) << "one reply per request";
    }
    std::vector<Received> handled = worker->waitReceived(expectedReplies);
    std::vector<int> results = worker->sendResults();
    ASSERT_EQ(results.size(), handled.size());
    std::set<int> ids;
    for (size_t i = 0; i < handled.size(); ++i) {
        EXPECT_EQ(results[i], static_cast<int>(handled[i].payload.size())) << "send " << i;
        ids.insert(handled[i].connectionId);
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(Clients));
}

// A reply of several MiB cannot go out in one write; the rest waits in the library and the
// replies sent after it on that connection queue behind it, while another connection is
// served meanwhile.
TEST_F(TwsTest, LargeReplyArrivesWholeAheadOfTheRepliesSentAfterIt) {
    auto worker = startServer(Worker::Mode::Echo);
    ASSERT_TRUE(worker);
    std::atomic<bool> bigDone{false};
    std::string otherFailure;
    int otherExchanges = 0;
    WsClient big;
    ASSERT_TRUE(big.connect(port)) << big.lastError();
    std::thread other([&] {
        WsClient client;
        if (!client.connect(port)) {
            otherFailure = "connect: " + client.lastError();
            return;
        }
        // At least a few exchanges, and on until the large transfer is over.
        while (otherExchanges < 5 || !bigDone) {
            std::string request = "other " + std::to_string(otherExchanges);
            std::string reply;
            if (!client.exchange(request, reply) || reply != request) {
                otherFailure = request + ": " + client.lastError();
                return;
            }
            ++otherExchanges;
        }
    });
    const std::string large = randomBytes(6 * 1048576 + 3, 6);
    const std::vector<std::string> small = {"first after", "second after", "third after"};
    bool sent = big.sendBinary(large);
    for (const std::string& s : small)
        sent = sent && big.sendBinary(s);
    std::string reply;
    WsResult first = sent ? big.receive(reply) : WsResult::Error;
    bigDone = true;
    other.join();
    ASSERT_TRUE(sent) << big.lastError();
    ASSERT_EQ(first, WsResult::Ok) << big.lastError();
    EXPECT_EQ(reply.size(), large.size());
    EXPECT_TRUE(reply == large) << "the large reply came back damaged";
    for (const std::string& s : small) {
        ASSERT_EQ(big.receive(reply), WsResult::Ok) << s << ": " << big.lastError();
        EXPECT_EQ(reply, s);
    }
    EXPECT_EQ(otherFailure, "");
    worker->waitReceived(small.size() + 1 + static_cast<size_t>(otherExchanges));
    for (int result : worker->sendResults())
        EXPECT_GE(result, 1);
}

// Once this side has begun closing a connection, a send to it writes nothing and fails.
TEST_F(TwsTest, SendToAConnectionBeingClosedWritesNothing) {
    auto worker = startServer(Worker::Mode::Record);
    ASSERT_TRUE(worker);
    WsClient client;
    ASSERT_TRUE(client.connect(port));
    ASSERT_EQ(idOf(*worker, client, 0), 1);
    // The client reads nothing yet, so it does not answer the close and the connection stays
    // listed while the close waits for that answer.
    auto results = worker->run([](tWS& ws) {
        int closed = ws.CloseConnection(1);
        bool listed = ws.findWebSocketConn(1) != nullptr;
        int sent = ws.Send("late", 4, 1, 1000, LWS_WRITE_BINARY);
        return std::make_tuple(closed, listed, sent);
    });
    EXPECT_EQ(std::get<0>(results), 0);
    EXPECT_TRUE(std::get<1>(results)) << "the close was answered before the send";
    EXPECT_EQ(std::get<2>(results), -98);
    std::string message;
    EXPECT_EQ(client.receive(message), WsResult::Closed) << "got: " << message;
}

// Once the peer's close has arrived, a send to the connection writes nothing and fails,
// while the library finishes the close.
TEST_F(TwsTest, SendAfterThePeerClosedWritesNothing) {
    tWS ws;
    ws.certFile = certFile().c_str();
    ws.keyFile = keyFile().c_str();
    port = testsupport::freeLoopbackPort();
    ASSERT_EQ(ws.StartServer(port, true), 0);
    std::promise<void> servedOut;
    std::shared_future<void> finished = servedOut.get_future().share();
    std::string clientFailure;
    std::thread peer([&] {
        WsClient client;
        if (!client.connect(port) || !client.sendBinary("hello") ||
            !client.sendFrame(WsClient::Close, std::string("\x03\xe8", 2), true))
            clientFailure = client.lastError();
        // Reads nothing until a send has met the closing connection, then finishes the close.
        finished.wait();
        client.waitClosed();
    });
    // A send after every pass, from the request on, until the connection has gone.
    std::vector<int> results;
    bool requested = false, released = false;
    for (int pass = 0; pass < 3000; ++pass) {
        ASSERT_GE(ws.PingServer(10), 0);
        while (!ws.receivedMessages.empty()) {
            ws.receivedMessages.pop_front();
            requested = true;
        }
        if (!requested)
            continue;
        results.push_back(ws.Send("x", 1, 1, 1000, LWS_WRITE_BINARY));
        if (results.back() == -98 && !released) {
            released = true;
            servedOut.set_value();
        }
        if (results.back() == -50)
            break;
    }
    if (!released)
        servedOut.set_value();
    peer.join();
    EXPECT_EQ(clientFailure, "");
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back(), -50) << "the connection closed";
    for (int result : results)
        EXPECT_TRUE(result == 1 || result == -98 || result == -50) << result;
    EXPECT_NE(std::find(results.begin(), results.end(), -98), results.end())
        << "a send while the close was under way fails";
}

TEST_F(TwsTest, CloseConnectionAndCloseAll) {
    auto worker = startServer(Worker::Mode::Record);
    ASSERT_TRUE(worker);
    WsClient clients[4];
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(clients[i].connect(port)) << clients[i].lastError();
        ASSERT_EQ(idOf(*worker, clients[i], i), i + 1);
    }
    EXPECT_EQ(worker->run([](tWS& ws) { return ws.CloseConnection(42); }), 0);
    // 0 once the close is under way; the connection leaves the list when the client has
    // answered the close.
    EXPECT_EQ(worker->run([](tWS& ws) { return ws.CloseConnection(2); }), 0);
    EXPECT_TRUE(clients[1].waitClosed()) << "the client sees its connection end";
    EXPECT_EQ(waitConnected(*worker, 3), 3);
    EXPECT_EQ(worker->run([](tWS& ws) { return ws.findWebSocketConn(2) == nullptr; }), true);
    EXPECT_EQ(worker->run([](tWS& ws) { return ws.CloseAllConnections(); }), 0);
    for (int i : {0, 2, 3})
        EXPECT_TRUE(clients[i].waitClosed()) << "client " << i;
    EXPECT_EQ(waitConnected(*worker, 0), 0);
}

TEST_F(TwsTest, PeerOtherThan127001IsClosedAndNeverCounted) {
    auto worker = startServer(Worker::Mode::Record);
    ASSERT_TRUE(worker);
    WsClient stranger;
    WsClientOptions from2;
    from2.sourceAddress = "127.0.0.2";
    // The handshake is answered before the peer is known; the connection then ends at once.
    ASSERT_TRUE(stranger.connect(port, from2)) << stranger.lastError();
    stranger.sendBinary("should never be queued");
    EXPECT_TRUE(stranger.waitClosed());

    WsClient local;
    ASSERT_TRUE(local.connect(port));
    EXPECT_EQ(idOf(*worker, local, 0), 1) << "the refused peer got no id";
    std::vector<Received> got = worker->receivedSoFar();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, "hello");
    EXPECT_EQ(worker->run([](tWS& ws) { return ws.nConnected(); }), 1);
}

TEST_F(TwsTest, WithoutPeerCheckAnyLoopbackPeerIsServed) {
    auto worker = startServer(Worker::Mode::Echo, [](tWS& ws) { ws.localhostOnly = false; });
    ASSERT_TRUE(worker);
    WsClient client;
    WsClientOptions from2;
    from2.sourceAddress = "127.0.0.2";
    ASSERT_TRUE(client.connect(port, from2)) << client.lastError();
    std::string reply;
    ASSERT_TRUE(client.exchange("x", reply)) << client.lastError();
    EXPECT_EQ(reply, "x");
}

// The application protocol the endpoint picks in a TLS handshake from the client's offer
// (ALPN wire format), "" when it picks none; "failed" when the handshake does not complete.
std::string negotiatedProtocol(int port, const std::string& offer) {
    std::string chosen = "failed";
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = ctx ? SSL_new(ctx) : nullptr;
    if (ssl && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(offer.data()),
                            static_cast<unsigned>(offer.size())) == 0 &&
        SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1) {
        const unsigned char* name = nullptr;
        unsigned length = 0;
        SSL_get0_alpn_selected(ssl, &name, &length);
        chosen = name ? std::string(reinterpret_cast<const char*>(name), length) : "";
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    close(fd);
    return chosen;
}

TEST_F(TwsTest, OnlyHttp11IsOfferedSoWebSocketsNeverRideOnHttp2) {
    auto worker = startServer(Worker::Mode::Echo);
    ASSERT_TRUE(worker);
    const std::string h2 = std::string("\x02h2", 3);
    const std::string http11 = std::string("\x08http/1.1", 9);
    EXPECT_EQ(negotiatedProtocol(port, h2 + http11), "http/1.1");
    EXPECT_EQ(negotiatedProtocol(port, h2), "");
    // A large message still travels whole over the HTTP/1.1 WebSocket.
    WsClient client;
    ASSERT_TRUE(client.connect(port)) << client.lastError();
    const std::string big = randomBytes(200000, 3);
    std::string reply;
    ASSERT_TRUE(client.exchange(big, reply)) << client.lastError();
    EXPECT_TRUE(reply == big);
}

struct OriginCase {
    const char* origin; // "" sends no Origin header
    bool accepted;
};

TEST_F(TwsTest, OriginIsCheckedBeforeTheUpgrade) {
    std::vector<std::string> refused; // written on the worker, read after it stopped
    auto worker = startServer(Worker::Mode::Echo, [&](tWS& ws) {
        ws.AddAllowedOrigin("https://app.example.com");
        ws.AddAllowedOrigin("http://localhost:8080");
        ws.onOriginRefused = [&](const char* origin) { refused.push_back(origin); };
    });
    ASSERT_TRUE(worker);
    const OriginCase cases[] = {
        {"", true},
        {"https://app.example.com", true},
        {"HTTPS://App.Example.COM", true},
        {"http://localhost:8080", true},
        {"http://localhost:8081", false},
        {"http://localhost", false},
        {"https://app.example.com:443", false},
        {"http://app.example.com", false},
        {"https://app.example.com.evil.test", false},
        {"null", false},
    };
    std::vector<std::string> expectedRefused;
    for (const OriginCase& c : cases) {
        WsClient client;
        WsClientOptions options;
        options.origin = c.origin;
        bool connected = client.connect(port, options);
        EXPECT_EQ(connected, c.accepted) << c.origin << ": " << client.lastError();
        if (c.accepted) {
            EXPECT_EQ(client.httpStatus(), 101);
            std::string reply;
            EXPECT_TRUE(client.exchange("ping", reply)) << c.origin;
            client.close();
        } else {
            EXPECT_EQ(client.httpStatus(), 403) << c.origin;
            expectedRefused.push_back(c.origin);
        }
    }
    EXPECT_EQ(worker->run([](tWS& ws) { return ws.nConnected(); }), 0);
    worker->stop();
    EXPECT_EQ(refused, expectedRefused);
}

TEST_F(TwsTest, OriginAllowList) {
    tWS ws;
    EXPECT_FALSE(ws.IsOriginAllowed("https://a.test")) << "an empty list allows no browser";
    ws.AddAllowedOrigin("https://a.test:8443");
    ws.AddAllowedOrigin("");
    ws.AddAllowedOrigin(nullptr);
    EXPECT_TRUE(ws.IsOriginAllowed("https://A.TEST:8443"));
    EXPECT_FALSE(ws.IsOriginAllowed("https://a.test"));
    EXPECT_FALSE(ws.IsOriginAllowed(""));
    EXPECT_FALSE(ws.IsOriginAllowed(nullptr));
    ws.AddAllowedOrigin("*");
    EXPECT_TRUE(ws.IsOriginAllowed("https://anything.test"));
    EXPECT_TRUE(ws.IsOriginAllowed("null"));
    ws.ClearAllowedOrigins();
    EXPECT_FALSE(ws.IsOriginAllowed("https://A.TEST:8443"));
}

TEST_F(TwsTest, WildcardOriginLetsEveryBrowserIn) {
    auto worker = startServer(Worker::Mode::Echo, [](tWS& ws) { ws.AddAllowedOrigin("*"); });
    ASSERT_TRUE(worker);
    WsClient client;
    WsClientOptions options;
    options.origin = "https://somewhere.test";
    ASSERT_TRUE(client.connect(port, options)) << client.lastError();
}

TEST_F(TwsTest, OversizedMessageClosesTheConnectionAndIsDropped) {
    struct Limit {
        int32_t saved = glbMaxStringSize;
        Limit() { glbMaxStringSize = 1048576; }
        ~Limit() { glbMaxStringSize = saved; }
    } limit;
    auto worker = startServer(Worker::Mode::Record);
    ASSERT_TRUE(worker);
    WsClient client;
    ASSERT_TRUE(client.connect(port));
    client.sendFragmented(std::string(1048576 + 10, 'z'), 300000);
    EXPECT_TRUE(client.waitClosed());
    WsClient next;
    ASSERT_TRUE(next.connect(port));
    EXPECT_EQ(idOf(*worker, next, 0), 2);
    EXPECT_EQ(worker->receivedSoFar().size(), 1u) << "the oversized message was not queued";
    worker->stop();
}

TEST_F(TwsTest, IdlePassEndsWithoutActivityAndWakerEndsALongOne) {
    auto* ws = new tWS;
    ws->certFile = certFile().c_str();
    ws->keyFile = keyFile().c_str();
    ASSERT_EQ(ws->StartServer(testsupport::freeLoopbackPort(), true), 0);
    std::shared_ptr<tWSWaker> waker = ws->GetWaker();
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    std::atomic<pid_t> workerThread{0};
    auto worker = std::async(std::launch::async, [&] {
        workerThread = static_cast<pid_t>(syscall(SYS_gettid));
        // Three idle 10 ms passes and three without wait must each end on their own.
        for (int i = 0; i < 3; ++i)
            if (ws->PingServer(10) >= 0)
                ++passes;
        for (int i = 0; i < 3; ++i)
            if (ws->PingServer(0) >= 0)
                ++passes;
        // Then passes that would wait ten minutes: only the waker ends them.
        while (!stop)
            ws->PingServer(600000);
        delete ws;
    });
    while (passes < 6 &&
           worker.wait_for(std::chrono::milliseconds(5)) == std::future_status::timeout) {
    }
    // Woken only once the worker sleeps in the long pass's wait, so that the wake is what
    // ends that wait rather than one the pass found pending on its way in.
    EXPECT_TRUE(testsupport::waitForThreadInSyscall(
        workerThread, {SYS_poll, SYS_ppoll, SYS_epoll_wait, SYS_epoll_pwait}))
        << "the long pass never came to its wait";
    stop = true;
    waker->Wake();
    ASSERT_EQ(worker.wait_for(Patience), std::future_status::ready) << "the wake was not seen";
    EXPECT_EQ(passes, 6);
    waker->Wake(); // the endpoint is gone: does nothing
}

TEST_F(TwsTest, StartFailures) {
    int taken = testsupport::freeLoopbackPort();
    tWS first;
    first.certFile = certFile().c_str();
    first.keyFile = keyFile().c_str();
    ASSERT_EQ(first.StartServer(taken, true), 0);
    EXPECT_EQ(first.GetPort(), taken);
    EXPECT_EQ(first.StartServer(testsupport::freeLoopbackPort(), true), -99)
        << "a running context is kept";
    EXPECT_EQ(first.GetPort(), taken);

    tWS second;
    second.certFile = certFile().c_str();
    second.keyFile = keyFile().c_str();
    EXPECT_EQ(second.StartServer(taken, true), -100) << "port in use";

    tWS third;
    third.certFile = certificates->file("missing.crt").c_str();
    third.keyFile = keyFile().c_str();
    EXPECT_EQ(third.StartServer(testsupport::freeLoopbackPort(), true), -100) << "no certificate";
    EXPECT_LT(third.PingServer(0), 0) << "no context to service";
    EXPECT_EQ(third.Send("x", 1, 1, 1000, LWS_WRITE_BINARY), -50);
}

TEST_F(TwsTest, DefaultsOfANewEndpoint) {
    tWS ws;
    EXPECT_STREQ(ws.certFile.c_str(), "plexa_certificate.crt");
    EXPECT_STREQ(ws.keyFile.c_str(), "plexa_certificate_key.pem");
    EXPECT_FALSE(ws.localhostOnly);
    EXPECT_EQ(ws.nConnected(), 0);
    EXPECT_TRUE(ws.receivedMessages.empty());
    EXPECT_EQ(ws.findWebSocketConn(1), nullptr);
    EXPECT_EQ(ws.CloseAllConnections(), 0);
}

TEST_F(TwsTest, DestroyingTheEndpointClosesConnectionsAndFreesQueuedMessages) {
    auto* ws = new tWS;
    ws->certFile = certFile().c_str();
    ws->keyFile = keyFile().c_str();
    port = testsupport::freeLoopbackPort();
    ASSERT_EQ(ws->StartServer(port, true), 0);
    WsClient client;
    std::thread connector([&] {
        if (client.connect(port)) {
            client.sendBinary("left in the queue");
            client.sendBinary("this one too");
        }
    });
    for (int i = 0; i < 2000 && static_cast<int>(ws->receivedMessages.size()) < 2; ++i)
        ws->PingServer(10);
    connector.join();
    EXPECT_EQ(static_cast<int>(ws->receivedMessages.size()), 2);
    EXPECT_EQ(ws->nConnected(), 1);
    delete ws;
    EXPECT_TRUE(client.waitClosed());
}

} // namespace
