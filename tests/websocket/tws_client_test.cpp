// The client half of tWS, tPoolingGET and tlWebSocket against an application server double
// (tests/support/wsappserver.py, Debian's python3-websockets) on 127.0.0.1, with throwaway
// certificates whose CA the endpoint is given as clientCAFile.
#include "tlwebsocket.h"
#include "tpoolingget.h"
#include "tws.h"

#include "serverprocess.h"
#include "testpki.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using testsupport::ServerProcess;
using testsupport::TempDir;
using testsupport::TestPKI;

namespace {

constexpr const char* ServerCookie = "qb-session-7f3a";
constexpr const char* Host = "127.0.0.1";
// Seconds for a connect that is meant to succeed, and the slack a refused one may take
// beyond its own budget: what making the library's context and verifying a certificate cost
// around the wait, four times as long in the sanitizer build (seen: 2.2 s there with the
// machine loaded). A wait held by the library's own minutes fails either way.
constexpr int Patience = 20;
#if defined(__SANITIZE_ADDRESS__)
constexpr double Slack = 8.0;
#else
constexpr double Slack = 2.0;
#endif

// One request as the double reported it.
struct Request {
    std::string kind, path, cookie, agent, origin, subprotocol;
};

std::vector<Request> requestsOf(const ServerProcess& server) {
    std::vector<Request> requests;
    std::istringstream lines(server.output());
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');)
            fields.push_back(field);
        if (fields.size() == 7 && fields[0] == "request")
            requests.push_back({fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]});
    }
    return requests;
}

// The requests reported so far, once there are at least count of them (or after Patience): a
// WebSocket is reported when the server's handler starts, which may be just after the client
// saw the upgrade answered.
std::vector<Request> requestsAtLeast(const ServerProcess& server, size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<Request> requests = requestsOf(server);
    while (requests.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        requests = requestsOf(server);
    }
    return requests;
}

template <class F> double secondsTaken(F f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int threadCount() {
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return -1;
    while (dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(tasks);
    return count;
}

// Polls for up to five seconds until the process has that many threads; the count it saw.
int threadCountSettlingAt(int expected) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int count = threadCount();
    while (count != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = threadCount();
    }
    return count;
}

// Wake-ups every `steps` x 10 ms instead of every minute, for the life of the object.
class ShortCountdown {
public:
    explicit ShortCountdown(int steps) : saved(tPoolingGET::CountdownSteps()) {
        tPoolingGET::SetCountdownSteps(steps);
    }
    ~ShortCountdown() { tPoolingGET::SetCountdownSteps(saved); }

private:
    int saved;
};

class TwsClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new TempDir();
        pki = new TestPKI();
        ASSERT_TRUE(pki->make(folder->path()));
    }
    static void TearDownTestSuite() {
        delete pki;
        delete folder;
    }

    // The double with a certificate for localhost and 127.0.0.1 signed by the test CA (plain
    // WebSocket when cert is empty), on port or a free one.
    static std::unique_ptr<ServerProcess> startServer(const std::string& cert,
                                                      const std::string& key, int port = 0) {
        if (port == 0)
            port = testsupport::freeLoopbackPort();
        std::vector<std::string> argv = {testsupport::debianPython,
                                         testsupport::wsAppServerScript(),
                                         "--port",
                                         std::to_string(port),
                                         "--cookie",
                                         ServerCookie};
        if (!cert.empty())
            argv.insert(argv.end(), {"--cert", cert, "--key", key});
        auto server = std::make_unique<ServerProcess>(argv, port);
        EXPECT_TRUE(server->ready()) << server->output();
        return server;
    }
    static std::unique_ptr<ServerProcess> startServer() {
        return startServer(pki->serverCert, pki->serverKey);
    }

    static void trustTestCA(tWS& ws) { ws.clientCAFile = pki->caCert.c_str(); }

    static TempDir* folder;
    static TestPKI* pki;
};

TempDir* TwsClientTest::folder = nullptr;
TestPKI* TwsClientTest::pki = nullptr;

TEST_F(TwsClientTest, ConnectsWakesSendsAndReadsAMessageInPieces) {
    auto server = startServer();
    tWS ws;
    trustTestCA(ws);
    ws.applicationPath = "/app";
    ASSERT_EQ(ws.Connect(Host, server->port(), Patience, true, "", false), 0) << server->output();
    EXPECT_EQ(ws.established, 1);
    EXPECT_EQ(std::string(ws.cookie.c_str()), ServerCookie);
    EXPECT_NE(ws.pollThread, nullptr);

    // The wake-up GET first (no cookie yet), then the upgrade carrying the server's cookie,
    // which the server selects as the subprotocol.
    std::vector<Request> requests = requestsAtLeast(*server, 2);
    ASSERT_EQ(requests.size(), 2u) << server->output();
    EXPECT_EQ(requests[0].kind, "get");
    EXPECT_EQ(requests[0].path, "/app/");
    EXPECT_EQ(requests[0].cookie, "-");
    EXPECT_EQ(requests[0].agent, "Quboclient/\"0.0.0\" (Linux)");
    EXPECT_EQ(requests[1].kind, "ws");
    EXPECT_EQ(requests[1].path, "/app/");
    EXPECT_EQ(requests[1].cookie, ServerCookie);
    EXPECT_EQ(requests[1].subprotocol, ServerCookie);
    EXPECT_EQ(requests[1].origin, "http://127.0.0.1");

    const std::string message = "0123456789";
    const int id = ws.ClientConnectionId();
    EXPECT_EQ(ws.Send(message.data(), 10, id, 1000, LWS_WRITE_BINARY), 10);
    std::string received;
    for (int expected : {4, 4, 2}) {
        char piece[4];
        int connectionId = 0;
        int count = ws.Receive(piece, sizeof piece, connectionId, 10000);
        ASSERT_EQ(count, expected);
        EXPECT_EQ(connectionId, id);
        received.append(piece, static_cast<size_t>(count));
    }
    EXPECT_EQ(received, message);
    EXPECT_TRUE(ws.receivedMessages.empty());
    char rest[4];
    int connectionId = 0;
    EXPECT_EQ(ws.Receive(rest, sizeof rest, connectionId, 0), -88); // one pass, nothing
}

TEST_F(TwsClientTest, DestroyingTheEndpointEndsItsWakeUpThread) {
    auto server = startServer();
    const int before = threadCount();
    {
        ShortCountdown wakeUpsSoon(5);
        tWS ws;
        trustTestCA(ws);
        ws.applicationPath = "/app/";
        ASSERT_EQ(ws.Connect(Host, server->port(), Patience, true, "", false), 0);
        EXPECT_EQ(threadCount(), before + 1);
        // Wake-ups are under way: the thread's GETs reach the application with the cookie.
        // (The connect's own GET went out before there was a cookie.)
        std::vector<Request> requests = requestsAtLeast(*server, 4);
        ASSERT_GE(requests.size(), 4u);
        int wakeUps = 0;
        for (const Request& r : requests)
            if (r.kind == "get" && r.cookie == ServerCookie && r.path == "/app/")
                ++wakeUps;
        EXPECT_GE(wakeUps, 2) << server->output();
        EXPECT_FALSE(ws.pollThread->Failed());
    }
    EXPECT_EQ(threadCountSettlingAt(before), before);
}

TEST_F(TwsClientTest, AnotherConnectReplacesTheWakeUpThread) {
    auto server = startServer();
    const int before = threadCount();
    {
        tWS ws;
        trustTestCA(ws);
        ASSERT_EQ(ws.Connect(Host, server->port(), Patience, true, "", false), 0);
        ASSERT_NE(ws.pollThread, nullptr);
        EXPECT_EQ(threadCount(), before + 1);
        ASSERT_EQ(ws.Connect(Host, server->port(), Patience, true, "", false), 0)
            << server->output();
        ASSERT_NE(ws.pollThread, nullptr);
        // The first thread has ended: one wake-up thread per endpoint.
        EXPECT_EQ(threadCountSettlingAt(before + 1), before + 1);
        const int id = ws.ClientConnectionId();
        EXPECT_EQ(ws.Send("x", 1, id, 1000, LWS_WRITE_BINARY), 1);
    }
    EXPECT_EQ(threadCountSettlingAt(before), before);
}

struct GetCase {
    const char* path;
    int result;
    bool broker;
    int status; // 0: not looked at (an accepted answer's status turns 0 once its body begins)
};

TEST_F(TwsClientTest, PlainGetIsAcceptedOnlyFromTheApplicationServerOrABroker) {
    const GetCase cases[] = {
        {"/webapp/", 0, false, 0},
        {"/broker/", 0, true, 0},
        {"/other/", -51, false, 599},
        {"/missing/", -51, false, 404},
    };
    auto server = startServer();
    for (const GetCase& c : cases) {
        SCOPED_TRACE(c.path);
        tWS ws;
        trustTestCA(ws);
        ws.applicationPath = c.path;
        EXPECT_EQ(ws.Connect(Host, server->port(), Patience, true, "GET", false), c.result);
        EXPECT_EQ(ws.brokerServer, c.broker);
        if (c.status != 0) {
            EXPECT_EQ(ws.httpStatus, c.status);
        }
        EXPECT_EQ(std::string(ws.cookie.c_str()), c.status == 404 ? "" : ServerCookie);
        EXPECT_EQ(ws.pollThread, nullptr);
    }
}

TEST_F(TwsClientTest, ApplicationPathGetsItsFinalSlashAndDefaultsToWebapp) {
    const std::pair<const char*, const char*> cases[] = {
        {"/app", "/app/"}, {"/app/", "/app/"}, {"/", "/webapp/"}, {"", "/webapp/"}};
    auto server = startServer();
    for (const auto& [given, used] : cases) {
        SCOPED_TRACE(given);
        tWS ws;
        trustTestCA(ws);
        ws.applicationPath = given;
        const size_t before = requestsOf(*server).size();
        ASSERT_EQ(ws.Connect(Host, server->port(), Patience, true, "GET", false), 0);
        std::vector<Request> requests = requestsOf(*server);
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().path, used);
    }
}

TEST_F(TwsClientTest, WakeUpSendsTheCookieAndTakesTheOneTheServerSets) {
    auto server = startServer();
    tWS ws;
    trustTestCA(ws);
    tString cookie("earlier-session");
    EXPECT_EQ(ws.wakeUpServer(Host, server->port(), true, false, cookie), 0);
    EXPECT_EQ(std::string(cookie.c_str()), ServerCookie);
    EXPECT_FALSE(ws.brokerServer);
    std::vector<Request> requests = requestsOf(*server);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].cookie, "earlier-session");
}

TEST_F(TwsClientTest, AfterFourFailedWakeUpsSendAndReceiveReportTheFailure) {
    ShortCountdown wakeUpsSoon(5);
    auto server = startServer();
    tWS ws;
    trustTestCA(ws);
    ASSERT_EQ(ws.Connect(Host, server->port(), Patience, true, "", false), 0);
    const int id = ws.ClientConnectionId();
    server->stop();
    // Only the thread works meanwhile; the endpoint is not serviced, so its connection is
    // still listed when Send looks.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Patience);
    while (!ws.pollThread->Failed() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(ws.pollThread->Failed());
    EXPECT_EQ(ws.Send("x", 1, id, 1000, LWS_WRITE_BINARY), -99);
    char buffer[4];
    int connectionId = 0;
    EXPECT_EQ(ws.Receive(buffer, sizeof buffer, connectionId, 100), -89);
    // For good: the failure count is never lowered.
    EXPECT_EQ(ws.Receive(buffer, sizeof buffer, connectionId, 100), -89);
}

TEST_F(TwsClientTest, AFailedAttemptDoesNotSpoilTheNext) {
    const int port = testsupport::freeLoopbackPort();
    tWS ws;
    trustTestCA(ws);
    EXPECT_EQ(ws.Connect(Host, port, Patience, true, "", false), -51); // nobody listens
    auto server = startServer(pki->serverCert, pki->serverKey, port);
    EXPECT_EQ(ws.Connect(Host, port, Patience, true, "", false), 0) << server->output();
    EXPECT_EQ(ws.established, 1);
}

struct VerificationCase {
    const char* name;
    std::string TestPKI::*cert;
    std::string TestPKI::*key;
    std::string TestPKI::*trusted; // null: the system's store only
    int result;
};

TEST_F(TwsClientTest, ServerCertificateIsAlwaysVerified) {
    const VerificationCase cases[] = {
        {"CA-signed, CA trusted", &TestPKI::serverCert, &TestPKI::serverKey, &TestPKI::caCert, 0},
        {"CA not trusted", &TestPKI::serverCert, &TestPKI::serverKey, nullptr, -51},
        {"another CA trusted", &TestPKI::serverCert, &TestPKI::serverKey, &TestPKI::otherCaCert,
         -51},
        {"certificate for another name", &TestPKI::wrongNameCert, &TestPKI::wrongNameKey,
         &TestPKI::caCert, -51},
        {"self-signed", &TestPKI::selfSignedCert, &TestPKI::selfSignedKey, &TestPKI::caCert, -51},
    };
    constexpr int Budget = 10;
    for (const VerificationCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = startServer((*pki).*c.cert, (*pki).*c.key);
        tWS ws;
        if (c.trusted)
            ws.clientCAFile = ((*pki).*c.trusted).c_str();
        int result = 1;
        double seconds = secondsTaken(
            [&] { result = ws.Connect(Host, server->port(), Budget, true, "", false); });
        EXPECT_EQ(result, c.result);
        EXPECT_LT(seconds, Budget + Slack);
        if (c.result != 0) {
            // Refused at the wake-up: no cookie went anywhere, no thread started.
            EXPECT_TRUE(ws.cookie.IsEmpty());
            EXPECT_EQ(ws.pollThread, nullptr);
            EXPECT_TRUE(requestsOf(*server).empty()) << server->output();
        }
    }
}

TEST_F(TwsClientTest, WaitsEndWithinTheirBudget) {
    constexpr int Budget = 3;
    // Accepts (the kernel completes the handshake) and never answers.
    testsupport::LoopbackListener silent;
    ASSERT_TRUE(silent.ok());
    // Sends the headers of a 200 and never the body.
    auto stalling = startServer();

    struct Case {
        const char* name;
        int port;
        const char* path;
        const char* method;
    };
    const Case cases[] = {
        {"silent server, WebSocket", silent.port(), "", ""},
        {"silent server, GET", silent.port(), "", "GET"},
        {"headers without body, WebSocket", stalling->port(), "/stall/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tWS ws;
        trustTestCA(ws);
        ws.applicationPath = c.path;
        int result = 1;
        double seconds =
            secondsTaken([&] { result = ws.Connect(Host, c.port, Budget, true, c.method, false); });
        EXPECT_EQ(result, -51);
        EXPECT_LT(seconds, Budget + Slack);
        EXPECT_EQ(ws.pollThread, nullptr);
    }
}

TEST_F(TwsClientTest, SocketAdapterConnectsSendsAndReceives) {
    auto server = startServer();
    tlWebSocket socket(Host, static_cast<unsigned short>(server->port()), SOCKET_STREAM, true,
                       "/app");
    socket.Endpoint().clientCAFile = pki->caCert.c_str();
    EXPECT_FALSE(socket.IsConnected(false));
    ASSERT_TRUE(socket.Connect(Patience)) << server->output();
    EXPECT_TRUE(socket.IsConnected(false));
    EXPECT_EQ(socket.Endpoint().pollTimeout, 0);

    char hello[] = "hello";
    EXPECT_EQ(socket.Send(hello, 5, 0), 5);
    char buffer[64] = {};
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer, 0, 10), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer, 0, 1), 0); // times out

    // Every accept gives the adapter itself, still connected: the same connection talks on.
    for (tSocketBase* accepted : {socket.Accept(), socket.AcceptWT(1), socket.AcceptSslWT(1)}) {
        ASSERT_EQ(accepted, &socket);
        EXPECT_TRUE(accepted->IsConnected(false));
    }
    tSocketBase* accepted = socket.AcceptWT(1);
    EXPECT_EQ(accepted->Send(hello, 5, 0), 5);
    EXPECT_EQ(accepted->Receive(buffer, sizeof buffer, 0, 10), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_NE(socket.Handle(), -1);
    EXPECT_EQ(socket.GetType(), SOCKET_STREAM);
    socket.SetLastError(42, "test");
    EXPECT_EQ(socket.GetLastError(), 42);

    EXPECT_TRUE(socket.Close());
    EXPECT_FALSE(socket.IsConnected(false));
    EXPECT_EQ(socket.Endpoint().nConnected(), 0);
}

TEST_F(TwsClientTest, SocketAdapterFromANumericAddressUsesTheDefaultPath) {
    auto server = startServer("", ""); // plain WebSocket
    tlWebSocket socket(0x7F000001u, static_cast<unsigned short>(server->port()), SOCKET_STREAM,
                       false);
    ASSERT_TRUE(socket.Connect(Patience)) << server->output();
    std::vector<Request> requests = requestsAtLeast(*server, 2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/webapp/");
    EXPECT_EQ(requests[1].path, "/webapp/");
    char data[] = "abc";
    EXPECT_EQ(socket.Send(data, 3, 0), 3);
    char buffer[8] = {};
    EXPECT_EQ(socket.Receive(buffer, 2, 0, 10), 2);
    EXPECT_EQ(socket.Receive(buffer + 2, 6), 1);
    EXPECT_EQ(std::string(buffer), "abc");
}

TEST_F(TwsClientTest, LogSinkAppendsPrivatelyAndNeverThroughALink) {
    TempDir dir;
    const std::string saved = std::filesystem::current_path();
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const std::string name = "wslog" + std::to_string(gettid()) + ".log";
    lll_debug(LLL_ERR, "first line\n");
    lll_debug(LLL_ERR, "second line\n");
    const std::string text = testsupport::readFile(dir.file(name));
    struct stat status {};
    ASSERT_EQ(stat(dir.file(name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const std::string stamp = "[" + std::to_string(gettid()) + "]";
    EXPECT_NE(text.find(stamp + "first line\n"), std::string::npos) << text;
    EXPECT_NE(text.find(stamp + "second line\n"), std::string::npos) << text;

    ASSERT_EQ(unlink(dir.file(name).c_str()), 0);
    testsupport::writeFile(dir.file("target"), "untouched");
    ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file(name).c_str()), 0);
    lll_debug(LLL_ERR, "through the link\n");
    EXPECT_EQ(testsupport::readFile(dir.file("target")), "untouched");
    ASSERT_EQ(chdir(saved.c_str()), 0);
}

} // namespace

namespace {

// The pass timer of a 0 ms pass is due before the library looks at it; the pass must still
// end without waiting for activity (both halves wait in such passes).
TEST(TwsPassTest, APassWhoseTimerIsDueBeforeTheWaitStillEnds) {
    auto* ws = new tWS;
    ASSERT_EQ(ws->StartServer(testsupport::freeLoopbackPort(), false), 0);
    std::shared_ptr<tWSWaker> waker = ws->GetWaker();
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    auto worker = std::async(std::launch::async, [&] {
        for (int i = 0; i < 20 && !stop; ++i)
            if (ws->PingServer(0) >= 0)
                ++passes;
    });
    bool ended = worker.wait_for(std::chrono::seconds(Patience)) == std::future_status::ready;
    if (!ended) {
        stop = true;
        waker->Wake(); // ends the pass that hangs, so that the test can finish
        worker.wait();
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(passes, 20);
    delete ws;
}

} // namespace
