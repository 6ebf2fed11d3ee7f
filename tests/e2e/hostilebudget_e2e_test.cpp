// Hostile crowds against the endpoint's memory budget at its real bounds (limit 512 MiB, ceiling
// 576 MiB, eased at 448 MiB): hundreds of origins that each hold just under the 1 MiB floor of
// one message they never finish, or that each ask for a reply they never read, and one origin
// holding nearly the budget over eight connections. Beside them another origin's page (the
// victim) is answered in full, its connection open; what the holders hold still is given up at
// a stall, at least until the budget is back under its limit and never past where it eased. A
// bound names a victim or a crowd held for good (three of the agent's 10 s stalls at least),
// never a race with a stall.
#include "agentmemory.h"
#include "agentprocess.h"
#include "requiredskip.h"
#include "testsupport.h"
#include "wireframes.h"
#include "wireids.h"
#include "wsclient.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using agenttest::AgentProcess;
using agenttest::bytesRead;
using agenttest::residentKiB;
using agenttest::sanitizerHoldsFreedMemory;
using agenttest::sanitizerSlowdown;
using agenttest::waitUntilRead;
using testsupport::WsClient;
using testsupport::WsClientOptions;
using testsupport::WsResult;
using wireframes::Reply;

namespace {

using Clock = std::chrono::steady_clock;

constexpr long long KiB = 1024, MiB = 1024 * KiB;
// The budget as the agent builds it (websocket/twsbacklog.h).
constexpr long long Limit = 512 * MiB, Eased = Limit - Limit / 8, Ceiling = Limit + Limit / 8;
// What each origin of a crowd holds: just under the floor, so that no single one of them is
// ever a large holder, and only their class (all owners under the floor together) is.
constexpr long long CrowdEach = 973 * KiB;
// "Minutes": the bound of a wait the row states none for, naming only one held for good.
constexpr int minutesMs = 180000 * sanitizerSlowdown;
// The row's "within 30 s": three stalls.
constexpr int threeStallsMs = 30000 * sanitizerSlowdown;
// How long a crowd given up is then watched, that no stall gives up more of it than down to
// where the budget eased: the first row watches for two stalls and a half, the explicit list for
// one stall and more, the other rows only count what the stall that relieved it gave up (a stall
// gives up all it takes at once).
constexpr int twoStallsAndAHalfMs = 25000, oneStallAndMoreMs = 12000;

const std::string victimOrigin = "https://victim.example.com";

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The end of the agent's console output, for a failure's message.
std::string agentSaid(const AgentProcess& agent) {
    const std::string out = agent.output();
    return "\nagent's console (end):\n" + out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
}

// Raises this process's soft limit on descriptors to its hard one (each connection of a crowd
// is a descriptor here too): whether `needed` fit.
bool ownDescriptorsFor(long needed, long& hard) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    hard = static_cast<long>(std::min<rlim_t>(limit.rlim_max, 1L << 30));
    return hard >= needed;
}

// Runs job(i) for every i below count on up to `threads` threads, and returns once all ran.
void onThreads(int count, int threads, const std::function<void(int)>& job) {
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < std::min(threads, count); ++t)
        pool.emplace_back([&] {
            for (int i; (i = next++) < count;)
                job(i);
        });
    for (std::thread& thread : pool)
        thread.join();
}

// One connection to the agent as the kernel lists it (/proc/net/tcp), both its ends.
struct TcpConnection {
    // The client's end, and the agent's: open (a descriptor holds it) and established. The
    // agent's end of a connection it closed with bytes still queued stays in the kernel without
    // its descriptor until they are sent, and its FIN reaches the client only after them: for a
    // client that does not read, only the agent's end tells the close.
    bool clientEstablished = false;
    bool agentEstablished = false;
    // The bytes the agent sent that its client has not read: still in the agent's socket, and
    // received by the client's.
    long long inKernels = 0;
};

long long hexField(const std::string& text, std::size_t from = 0) {
    return std::stoll(text.substr(from), nullptr, 16);
}
int portOf(const std::string& address) {
    return static_cast<int>(hexField(address, address.find(':') + 1));
}

// The connections to 127.0.0.1:port (the port is this test process's, so their clients are this
// process's), by the inode of the client's end: told without reading a byte of what the agent
// sent.
std::unordered_map<unsigned long, TcpConnection> connectionsTo(int port) {
    struct End {
        bool established;
        unsigned long inode;
        long long unsent, unread;
    };
    std::unordered_map<int, End> clients, agents; // by the client's port
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        const End end{state == "01" && inode != 0, inode, hexField(queues),
                      hexField(queues, queues.find(':') + 1)};
        if (portOf(remote) == port)
            clients[portOf(local)] = end;
        else if (portOf(local) == port && portOf(remote) != 0)
            agents[portOf(remote)] = end;
    }
    std::unordered_map<unsigned long, TcpConnection> connections;
    for (const auto& [clientPort, client] : clients) {
        if (client.inode == 0)
            continue;
        TcpConnection& connection = connections[client.inode];
        connection.clientEstablished = client.established;
        connection.inKernels = client.unread;
        if (const auto agent = agents.find(clientPort); agent != agents.end()) {
            connection.agentEstablished = agent->second.established;
            connection.inKernels += agent->second.unsent;
        }
    }
    return connections;
}

// What the kernel's TCP sockets take of the machine's memory in all, in MiB.
long long kernelTcpMiB() {
    std::istringstream stat(testsupport::readFile("/proc/net/sockstat"));
    std::string word;
    while (stat >> word && word != "TCP:") {
    }
    long long pages = 0;
    while (stat >> word && word != "mem") {
    }
    stat >> pages;
    return pages * ::sysconf(_SC_PAGESIZE) / MiB;
}

// Clients of many origins (or of one), each on a connection of its own, with what they send
// on threads of their own: the agent may leave a send waiting until a stall. On every way out
// their connections are shut first, so that no send waits any longer, and the threads joined.
class Crowd {
public:
    Crowd() = default;
    ~Crowd() {
        for (auto& client : clients)
            client->interrupt();
        finishSending();
    }
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    // Connects `count` clients, client i with the origin originOf(i), each call waiting at most
    // waitMs (a send the agent leaves waiting that long fails): "" when all are connected.
    std::string connect(int port, int count, const std::function<std::string(int)>& originOf,
                        int waitMs) {
        const auto before = connectionsTo(port);
        std::vector<std::string> failures(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            clients.push_back(std::make_unique<WsClient>());
        onThreads(count, 16, [&](int i) {
            WsClientOptions options;
            options.origin = originOf(i);
            options.timeoutMs = waitMs;
            if (!clients[static_cast<std::size_t>(i)]->connect(port, options))
                failures[static_cast<std::size_t>(i)] =
                    "connection " + std::to_string(i) + ": " +
                    clients[static_cast<std::size_t>(i)]->lastError();
        });
        for (const std::string& failure : failures)
            if (!failure.empty())
                return failure;
        // Each client's end is known by its inode from now on: every connection to the port
        // made meanwhile is the crowd's (nothing else of the test connects meanwhile).
        for (const auto& [inode, connection] : connectionsTo(port))
            if (connection.clientEstablished && !before.count(inode))
                inodes.insert(inode);
        this->port = port;
        return inodes.size() == clients.size()
                   ? ""
                   : std::to_string(inodes.size()) + " connections to the agent for " +
                         std::to_string(count) + " clients";
    }

    // Each client sends the first `bytes` of one message it never finishes, in fragments of
    // at most pieceBytes, on threads of their own; finishSending waits for them.
    void holdUnfinished(long long bytes, long long pieceBytes) {
        sender = std::thread([this, bytes, pieceBytes] {
            const std::string piece(static_cast<std::size_t>(pieceBytes), 'c');
            onThreads(static_cast<int>(clients.size()), 32, [&](int i) {
                WsClient& client = *clients[static_cast<std::size_t>(i)];
                for (long long at = 0; at < bytes; at += pieceBytes) {
                    const auto size = static_cast<std::size_t>(std::min(bytes - at, pieceBytes));
                    if (!client.sendFrame(at == 0 ? WsClient::Binary : WsClient::Continuation,
                                          std::string_view(piece).substr(0, size), false))
                        return;
                }
            });
        });
    }
    void finishSending() {
        if (sender.joinable())
            sender.join();
    }

    // Each client sends one fragment more of its message (one whose connection is closed
    // fails, as its client's would); returns once all are sent.
    void sendEach(const std::string& fragment) {
        onThreads(static_cast<int>(clients.size()), 32, [&](int i) {
            clients[static_cast<std::size_t>(i)]->sendFrame(WsClient::Continuation, fragment,
                                                            false);
        });
    }
    // Client i sends one whole message, requestOf(i), all from this thread.
    std::string sendRequests(const std::function<std::string(int)>& requestOf) {
        for (std::size_t i = 0; i < clients.size(); ++i)
            if (!clients[i]->sendBinary(requestOf(static_cast<int>(i))))
                return "request " + std::to_string(i) + ": " + clients[i]->lastError();
        return "";
    }

    // Its connections as the kernel lists them: closed by the agent (at either end), and of
    // those still open, the ones that got bytes from the agent their clients have not read, and
    // the ones that got fewer than `whole` of them (none, for a client that is answered nothing).
    struct Tally {
        int closed = 0;
        int receiving = 0;
        int shortOfWhole = 0;
    };
    Tally tally(long long whole = 0) const {
        const auto connections = connectionsTo(port);
        Tally counted;
        for (unsigned long inode : inodes) {
            const auto found = connections.find(inode);
            if (found == connections.end() || !found->second.clientEstablished ||
                !found->second.agentEstablished) {
                ++counted.closed;
                continue;
            }
            counted.receiving += found->second.inKernels > 0;
            counted.shortOfWhole += found->second.inKernels < whole;
        }
        return counted;
    }
    int closedByAgent() const { return tally().closed; }
    // Drops every connection without a close handshake: the clients are gone.
    void leave() {
        for (auto& client : clients)
            client->disconnect();
    }

private:
    std::vector<std::unique_ptr<WsClient>> clients;
    std::unordered_set<unsigned long> inodes;
    int port = 0;
    std::thread sender;
};

std::string crowdOrigin(int i) {
    return "https://crowd" + std::to_string(i) + ".example.com";
}

// The victim's page: a connection of its own origin whose calls wait at most waitMs.
std::string connectVictim(WsClient& victim, int port, const std::string& origin, int waitMs) {
    WsClientOptions options;
    options.origin = origin;
    options.timeoutMs = waitMs;
    return victim.connect(port, options) ? "" : "the victim's connect: " + victim.lastError();
}

// Its handle of the file opened (FILEOPEN, mode 0 to read, 1 to write) or created
// (FILECREATE); 0 with what went wrong.
std::int32_t fileHandle(WsClient& client, const wireframes::Frame& request, std::uint16_t id,
                        std::string& failure) {
    std::string reply;
    if (!client.exchange(request.bytes(), reply)) {
        failure = "no answer to the open: " + client.lastError();
        return 0;
    }
    Reply opened(reply);
    const std::int32_t handle = opened.id() == id ? opened.i32() : -1;
    if (handle <= 0)
        failure = "the open answered " + wireframes::hex(reply.substr(0, 64));
    return handle > 0 ? handle : 0;
}
std::int32_t openToRead(WsClient& client, const std::string& path, std::string& failure) {
    return fileHandle(client, wireframes::message(FILEOPEN).text(path).i32(0).text("").u8(0),
                      FILEOPEN, failure);
}
std::int32_t createFile(WsClient& client, const std::string& path, std::string& failure) {
    return fileHandle(client, wireframes::message(FILECREATE).text(path).i32(0).u8(0), FILECREATE,
                      failure);
}

// One FILEREAD of expected.size() bytes: "" when it was answered with exactly these bytes.
std::string readInFull(WsClient& client, std::int32_t handle, std::string_view expected) {
    std::string reply;
    if (!client.exchange(wireframes::message(FILEREAD).i32(handle).i32(
                             static_cast<std::int32_t>(expected.size())),
                         reply))
        return "no answer: " + client.lastError();
    Reply read(reply);
    if (read.id() != FILEREAD)
        return "answered " + wireframes::hex(reply.substr(0, 64));
    const std::int32_t count = read.i32();
    const std::string bytes = read.text();
    if (count != static_cast<std::int32_t>(expected.size()) || bytes != expected ||
        !read.complete())
        return "answered " + std::to_string(count) + " bytes, " +
               (bytes == expected ? "the right ones" : "not the file's");
    return "";
}

// Whether the client's connection is still open and answered: its get-version.
std::string stillAnswered(WsClient& client) {
    std::string reply;
    if (!client.exchange(wireframes::action("get-version").bytes(), reply))
        return "its get-version: " + client.lastError();
    return Reply(reply).tag() == 1 ? "" : "its get-version answered " + wireframes::hex(reply);
}

// One FILEWRITE of `bytes` bytes of `fill` sent as a message of fragments of 1 MiB: the first
// at once, the others on a thread of their own from sendTheRest on. finish() waits for them: ""
// when every fragment was taken.
class FragmentedWrite {
public:
    FragmentedWrite(WsClient& client, std::int32_t handle, std::int32_t bytes, char fill)
        : client(client), piece(static_cast<std::size_t>(MiB), fill), left(bytes) {
        const std::string head = wireframes::message(FILEWRITE)
                                     .i32(handle)
                                     .u32(static_cast<std::uint32_t>(bytes))
                                     .bytes();
        const auto size = static_cast<std::size_t>(std::min<long long>(left, MiB));
        left -= static_cast<long long>(size);
        if (!client.sendFrame(WsClient::Binary, head + piece.substr(0, size), left == 0))
            failure = "its first fragment: " + client.lastError();
    }
    ~FragmentedWrite() { finish(); }
    FragmentedWrite(const FragmentedWrite&) = delete;
    FragmentedWrite& operator=(const FragmentedWrite&) = delete;

    void sendTheRest() {
        rest = std::thread([this] {
            while (left > 0 && failure.empty()) {
                const auto size = static_cast<std::size_t>(std::min<long long>(left, MiB));
                left -= static_cast<long long>(size);
                if (!client.sendFrame(WsClient::Continuation,
                                      std::string_view(piece).substr(0, size), left == 0))
                    failure = "a fragment: " + client.lastError();
            }
        });
    }
    const std::string& finish() {
        if (rest.joinable())
            rest.join();
        return failure;
    }

private:
    WsClient& client;
    const std::string piece;
    long long left;
    std::string failure;
    std::thread rest;
};

// The highest resident memory of a process while the object lives, looked at every 100 ms.
class PeakResident {
public:
    explicit PeakResident(pid_t pid)
        : watcher([this, pid] {
              while (!done) {
                  peak = std::max(peak.load(), residentKiB(pid));
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          }) {}
    ~PeakResident() { stop(); }
    PeakResident(const PeakResident&) = delete;
    PeakResident& operator=(const PeakResident&) = delete;
    long stop() {
        done = true;
        if (watcher.joinable())
            watcher.join();
        return peak;
    }

private:
    std::atomic<bool> done{false};
    std::atomic<long> peak{0};
    std::thread watcher;
};

// When the agent closed how many of a crowd's connections, looked at every 100 ms from `since`
// while the object lives: "2 at 9342 ms, 133 at 19679 ms".
class GivingUp {
public:
    GivingUp(const Crowd& crowd, Clock::time_point since)
        : watcher([this, &crowd, since] {
              int last = 0;
              while (!done) {
                  const int closed = crowd.closedByAgent();
                  if (closed != last) {
                      told += (told.empty() ? "" : ", ") + std::to_string(closed) + " at " +
                              std::to_string(msSince(since)) + " ms";
                      last = closed;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          }) {}
    ~GivingUp() { stop(); }
    GivingUp(const GivingUp&) = delete;
    GivingUp& operator=(const GivingUp&) = delete;
    std::string stop() {
        done = true;
        if (watcher.joinable())
            watcher.join();
        return told.empty() ? "none given up" : "given up: " + told;
    }

private:
    std::atomic<bool> done{false};
    std::string told; // the watcher's until it is joined
    std::thread watcher;
};

// An agent that allows every origin, with enough descriptors for `connections` and a folder
// of its own; the test's process gets enough too (skipped where the machine gives too few).
struct AgentFor {
    AgentProcess agent;
    std::string setUp(int connections, const std::string& allowedOrigins = "*") {
        const long needed = connections + 256;
        long hard = 0;
        if (!ownDescriptorsFor(needed, hard))
            return "needs " + std::to_string(needed) + " descriptors, the machine gives " +
                   std::to_string(hard);
        agent.descriptorLimit = static_cast<int>(needed);
        testsupport::writeFile(agent.settingsPath(),
                               "[AGENT]\nALLOWEDORIGINS=" + allowedOrigins + "\n");
        return "";
    }
};

// A crowd of origins (ALLOWEDORIGINS=*) that each hold 973 KiB of one message they never finish
// (their class holds hundreds of MiB, none of them the floor); then the victim, another origin,
// reads files or uploads one. Each of its requests is answered in full within the row's bound,
// its connection open. The crowd holds still over the limit: stalls give it up (its class is
// the one among the largest holders) within the row's bound, at least until the budget is back
// under its limit, and never past where it eased. A stall gives up down to where the budget eases
// what is held still then: the members not yet still 10 s stay, and once the budget is under its
// limit no stall comes for them (on two loaded cores under the sanitizers the first stall took
// 70 of the first row's crowd, the budget then at 507 MiB).
struct CrowdCase {
    const char* what;
    int origins;
    // The victim's FILEREADs one after another, of one file.
    std::vector<int> readsMiB;
    // The victim's FILEWRITE in fragments of 1 MiB (0: none); meanwhile each crowd connection
    // sends a fragment of 10 KiB, and 0.7 s later one byte more.
    int uploadMiB;
    // Each of the victim's answers within this, at most.
    int answeredWithinMs;
    // The crowd given up within this of being held, until the budget is under its limit.
    int givenUpWithinMs;
    // Then watched this long, that no more of it is given up (0: only counted at once).
    int watchedAfterMs;
};

class Crowded : public ::testing::TestWithParam<CrowdCase> {};

TEST_P(Crowded, TheVictimIsAnsweredInFullAndTheCrowdPays) {
    const CrowdCase& c = GetParam();
    AgentFor made;
    AgentProcess& agent = made.agent;
    if (std::string missing = made.setUp(c.origins + 16); !missing.empty())
        ONDREL_SKIP_UNLESS_REQUIRED() << missing;
    long long fileBytes = 0;
    for (int mebibytes : c.readsMiB)
        fileBytes += mebibytes * MiB;
    const std::string file = testsupport::randomBytes(static_cast<std::size_t>(fileBytes), 21);
    testsupport::writeFile(agent.file("victim.bin"), file);
    ASSERT_TRUE(agent.startConsole()) << agent.output();
    const pid_t pid = agent.processId();

    Crowd crowd;
    ASSERT_EQ(crowd.connect(agent.port, c.origins, crowdOrigin, minutesMs), "") << agentSaid(agent);
    const long long crowdBytes = c.origins * CrowdEach;
    const long long readBefore = bytesRead(pid);
    crowd.holdUnfinished(CrowdEach, CrowdEach);
    // Past the ceiling the agent reads no more of them until a stall: held once it has read the
    // crowd, or up to the ceiling.
    const long long held = std::min(crowdBytes, Ceiling);
    ASSERT_GE(waitUntilRead(pid, readBefore, held, std::chrono::milliseconds(minutesMs)), held)
        << c.what << ": the agent did not read the crowd" << agentSaid(agent);
    if (crowdBytes <= Ceiling)
        crowd.finishSending();
    const auto crowdHeld = Clock::now();
    const long heldKiB = residentKiB(pid);
    GivingUp givingUp(crowd, crowdHeld);

    WsClient victim;
    ASSERT_EQ(connectVictim(victim, agent.port, victimOrigin, c.answeredWithinMs), "")
        << agentSaid(agent);
    std::string told, failure;
    if (!c.readsMiB.empty()) {
        const std::int32_t handle = openToRead(victim, agent.file("victim.bin"), failure);
        ASSERT_GT(handle, 0) << c.what << ": " << failure << agentSaid(agent);
        long long at = 0;
        for (int mebibytes : c.readsMiB) {
            const auto start = Clock::now();
            const std::string_view expected =
                std::string_view(file).substr(static_cast<std::size_t>(at), mebibytes * MiB);
            at += mebibytes * MiB;
            ASSERT_EQ(readInFull(victim, handle, expected), "")
                << c.what << ": the victim's FILEREAD of " << mebibytes << " MiB"
                << agentSaid(agent);
            ASSERT_EQ(stillAnswered(victim), "")
                << c.what << ": after " << mebibytes << " MiB" << agentSaid(agent);
            told += (told.empty() ? "" : ", ") + std::to_string(mebibytes) + " MiB read after " +
                    std::to_string(msSince(start)) + " ms";
        }
    }
    if (c.uploadMiB > 0) {
        const std::int32_t handle = createFile(victim, agent.file("upload.bin"), failure);
        ASSERT_GT(handle, 0) << c.what << ": " << failure << agentSaid(agent);
        const auto start = Clock::now();
        const auto bytes = static_cast<std::int32_t>(c.uploadMiB * MiB);
        {
            FragmentedWrite upload(victim, handle, bytes, 'v');
            crowd.sendEach(std::string(10 * KiB, 'c'));
            upload.sendTheRest();
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            crowd.sendEach("c");
            ASSERT_EQ(upload.finish(), "") << c.what << ": the victim's upload" << agentSaid(agent);
        }
        std::string reply;
        const WsResult result = victim.receive(
            reply, std::max<int>(1, c.answeredWithinMs - static_cast<int>(msSince(start))));
        ASSERT_EQ(result, WsResult::Ok)
            << c.what << ": the victim's upload: " << victim.lastError() << agentSaid(agent);
        Reply written(reply);
        EXPECT_EQ(written.id(), FILEWRITE) << wireframes::hex(reply.substr(0, 64));
        EXPECT_EQ(written.i32(), bytes) << c.what << ": the victim's upload";
        EXPECT_LE(msSince(start), c.answeredWithinMs) << c.what << ": the victim's upload";
        EXPECT_EQ(std::filesystem::file_size(agent.file("upload.bin")),
                  static_cast<std::uintmax_t>(bytes));
        ASSERT_EQ(stillAnswered(victim), "") << c.what << ": after its upload" << agentSaid(agent);
        told += std::to_string(c.uploadMiB) + " MiB written after " +
                std::to_string(msSince(start)) + " ms";
    }

    // What one crowd connection holds at most, and what the victim's largest request or reply
    // adds to the budget while a stall may look.
    const long long eachAtMost = CrowdEach + (c.uploadMiB > 0 ? 10 * KiB + 1 : 0);
    const long long victimAtMost =
        std::max<long long>(
            c.uploadMiB,
            c.readsMiB.empty() ? 0 : *std::max_element(c.readsMiB.begin(), c.readsMiB.end())) *
        MiB;
    const long long enough = (std::min(crowdBytes, Ceiling) - Limit + eachAtMost - 1) / eachAtMost;
    const long long atMost =
        (c.origins * eachAtMost + victimAtMost - Eased + CrowdEach - 1) / CrowdEach;
    int givenUp = 0;
    while ((givenUp = crowd.closedByAgent()) < enough && msSince(crowdHeld) < c.givenUpWithinMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(givenUp, enough) << c.what << ": the crowd was not given up in time"
                               << agentSaid(agent);
    std::this_thread::sleep_for(std::chrono::milliseconds(c.watchedAfterMs));
    givenUp = crowd.closedByAgent();
    EXPECT_LE(givenUp, atMost) << c.what << ": more of the crowd given up than the budget needed "
                               << "to ease" << agentSaid(agent);
    EXPECT_EQ(stillAnswered(victim), "") << c.what << ": at the end" << agentSaid(agent);
    std::cout << c.what << ": " << told << "; " << givenUp << " of the crowd given up in the end ("
              << enough << " to " << atMost << " expected); resident " << heldKiB
              << " KiB with the crowd held, " << residentKiB(pid)
              << " KiB at the end; of the crowd's " << c.origins << " connections "
              << givingUp.stop() << " after it was held\n";
}

// Every row holds hundreds of MiB: tests/e2e/hostiletests.cmake names each, keep it in step.
INSTANTIATE_TEST_SUITE_P(
    Table, Crowded,
    ::testing::Values(
        CrowdCase{"604 origins x 973 KiB held (574 MiB), then FILEREADs of 2, 8 and 30 MiB",
                  604,
                  {2, 8, 30},
                  0,
                  minutesMs,
                  threeStallsMs,
                  twoStallsAndAHalfMs},
        CrowdCase{"640 origins x 973 KiB held (608 MiB, past the ceiling), then a FILEREAD of "
                  "2 MiB",
                  640,
                  {2},
                  0,
                  minutesMs,
                  minutesMs,
                  0},
        CrowdCase{"600 origins x 973 KiB held (570 MiB), then a FILEWRITE of 3 MiB while each "
                  "sends 10 KiB and a byte more",
                  600,
                  {},
                  3,
                  threeStallsMs,
                  minutesMs,
                  0}));

// The origins are an explicit list: b holds 8 connections x 62 MiB of messages it never
// finishes (496 MiB), then c 63 MiB of one (559 MiB together, over the limit, under the
// ceiling): c is never among the largest holders beside b. a then reads a file of 64 MiB at
// once (FILEREAD): answered in full with the file's bytes, its connection open. b holds still
// over the limit and pays: a stall gives up 1 to 3 of its connections (2 when all of b's are
// held still by then, down to where the budget has eased, a's reply maybe counted; at least one,
// which takes the budget under its limit), none of c's.
TEST(HostileBudget, AnOriginHoldingEightLargeMessagesLeavesAnothersLargeReplyWhole) {
    constexpr long long BEach = 62 * MiB, CHolds = 63 * MiB, AReads = 64 * MiB;
    constexpr int BConnections = 8;
    const std::string a = "https://a.example.com", b = "https://b.example.com",
                      cOrigin = "https://c.example.com";
    AgentFor made;
    AgentProcess& agent = made.agent;
    if (std::string missing = made.setUp(16, a + "," + b + "," + cOrigin); !missing.empty())
        ONDREL_SKIP_UNLESS_REQUIRED() << missing;
    const std::string file = testsupport::randomBytes(static_cast<std::size_t>(AReads), 22);
    testsupport::writeFile(agent.file("a.bin"), file);
    ASSERT_TRUE(agent.startConsole()) << agent.output();
    const pid_t pid = agent.processId();

    Crowd bHolds, cHold;
    ASSERT_EQ(bHolds.connect(
                  agent.port, BConnections, [&](int) { return b; }, minutesMs),
              "");
    ASSERT_EQ(cHold.connect(
                  agent.port, 1, [&](int) { return cOrigin; }, minutesMs),
              "");
    const long long readBefore = bytesRead(pid);
    bHolds.holdUnfinished(BEach, MiB);
    bHolds.finishSending();
    cHold.holdUnfinished(CHolds, MiB);
    cHold.finishSending();
    const long long held = BConnections * BEach + CHolds;
    ASSERT_GE(waitUntilRead(pid, readBefore, held, std::chrono::milliseconds(minutesMs)), held)
        << "the agent did not read b's and c's messages" << agentSaid(agent);
    const auto heldSince = Clock::now();
    const long heldKiB = residentKiB(pid);

    WsClient victim;
    ASSERT_EQ(connectVictim(victim, agent.port, a, minutesMs), "");
    std::string failure;
    const std::int32_t handle = openToRead(victim, agent.file("a.bin"), failure);
    ASSERT_GT(handle, 0) << failure << agentSaid(agent);
    const auto start = Clock::now();
    ASSERT_EQ(readInFull(victim, handle, file), "") << "a's FILEREAD of 64 MiB" << agentSaid(agent);
    const long long readMs = msSince(start);
    ASSERT_EQ(stillAnswered(victim), "") << "a's connection after its read" << agentSaid(agent);

    const long long enough = (held - Limit + BEach - 1) / BEach;
    const long long atMost = (held + AReads - Eased + BEach - 1) / BEach;
    while (bHolds.closedByAgent() < enough && msSince(heldSince) < threeStallsMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const long long givenUpMs = msSince(heldSince);
    EXPECT_GE(bHolds.closedByAgent(), enough)
        << "b was not given up within 30 s" << agentSaid(agent);
    std::this_thread::sleep_for(std::chrono::milliseconds(oneStallAndMoreMs));
    const int bGivenUp = bHolds.closedByAgent();
    EXPECT_LE(bGivenUp, atMost) << "more of b given up than the budget needed to ease";
    EXPECT_EQ(cHold.closedByAgent(), 0) << "c, never among the largest holders, was given up";
    EXPECT_EQ(stillAnswered(victim), "") << "a's connection at the end" << agentSaid(agent);
    std::cout << "b 8 x 62 MiB, c 63 MiB held: a's 64 MiB read after " << readMs << " ms; "
              << bGivenUp << " of b's connections given up (" << enough << " to " << atMost
              << " expected; enough " << givenUpMs << " ms after they were held), "
              << cHold.closedByAgent() << " of c's; resident " << heldKiB << " KiB with them held, "
              << residentKiB(pid) << " KiB at the end\n";
}

// The user uploads 40 MiB first (to /dev/null): freeing its message raises malloc's bound for
// blocks mapped on their own, so what the agent takes afterwards (replies, each connection's
// buffers) lives in the heap, where its pages stay with the agent unless it gives them back.
std::string uploadALargeFileFirst(int port) {
    WsClient earlier;
    if (std::string failure = connectVictim(earlier, port, victimOrigin, minutesMs);
        !failure.empty())
        return failure;
    std::string failure;
    const std::int32_t handle = fileHandle(
        earlier, wireframes::message(FILEOPEN).text("/dev/null").i32(0x01).text("").u8(0), FILEOPEN,
        failure);
    if (handle <= 0)
        return failure;
    constexpr std::int32_t Bytes = 40 * MiB;
    {
        FragmentedWrite upload(earlier, handle, Bytes, 'w');
        upload.sendTheRest();
        if (upload.finish() != "")
            return "the upload: " + upload.finish();
    }
    std::string reply;
    if (earlier.receive(reply) != WsResult::Ok)
        return "the upload: " + earlier.lastError();
    Reply written(reply);
    return written.id() == FILEWRITE && written.i32() == Bytes
               ? ""
               : "the upload answered " + wireframes::hex(reply);
}

// Waits up to `within` for the agent's resident memory to fall under boundKiB: what it was last,
// and how long was waited.
long residentOnceUnder(pid_t pid, long boundKiB, int withinMs, long long& waitedMs) {
    const auto start = Clock::now();
    long resident = residentKiB(pid);
    while (resident >= boundKiB && msSince(start) < withinMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        resident = residentKiB(pid);
    }
    waitedMs = msSince(start);
    return resident;
}

// 2,400 origins each ask for a reply of 0.9 MiB (GETBMPBUFFER: a file of 675 KiB as Base64) and
// never read it: 2.1 GiB of replies. The kernel takes what the sockets' buffers hold of them
// (on a machine of 24 GB, nearly 2 GiB in all); past the ceiling the worker leaves the others'
// requests waiting, and at each stall the replies left unread in the agent are given up with
// their connections, down to where the budget has eased; then the requests go on. Within
// minutes every request has been carried out and the agent keeps no more than its limit of
// replies (those its sockets have not taken whole), its resident memory under 1.5 GiB all the
// while; once the clients go, it comes back under 100 MiB within 5 s.
TEST(HostileBudget, RepliesNeverReadAreGivenUpAndTheirMemoryComesBack) {
    constexpr int Origins = 2400;
    constexpr long long ReplyBytes = 9 * MiB / 10, FileBytes = ReplyBytes / 4 * 3;
    // The reply's message (head, length, Base64 text) and its frame's head: fewer bytes than
    // this in the kernels, and the agent has some of it yet (or has not answered).
    constexpr long long Whole = 9 + 4 + (FileBytes + 2) / 3 * 4 + 10;
    constexpr int KeptAtMost = static_cast<int>(Limit / ReplyBytes);
    constexpr long whileTheyStayKiB = 1536 * 1024, afterKiB = 100 * 1024;
    AgentFor made;
    AgentProcess& agent = made.agent;
    if (std::string missing = made.setUp(Origins + 16); !missing.empty())
        ONDREL_SKIP_UNLESS_REQUIRED() << "2,400 connections: " << missing;
    testsupport::writeFile(agent.file("reply.bin"),
                           testsupport::randomBytes(static_cast<std::size_t>(FileBytes), 23));
    ASSERT_TRUE(agent.startConsole()) << agent.output();
    const pid_t pid = agent.processId();
    ASSERT_EQ(uploadALargeFileFirst(agent.port), "") << agentSaid(agent);

    Crowd crowd;
    ASSERT_EQ(crowd.connect(agent.port, Origins, crowdOrigin, minutesMs), "") << agentSaid(agent);
    long peakKiB = 0;
    {
        PeakResident peak(pid);
        const auto start = Clock::now();
        GivingUp givingUp(crowd, start);
        // Each origin a session of its own: a session is the first origin's that names it.
        ASSERT_EQ(crowd.sendRequests([&](int i) {
            return wireframes::message(GETBMPBUFFER, 1, "E" + std::to_string(i))
                .text("C:" + agent.file("reply.bin"))
                .bytes();
        }),
                  "");
        // Settled: every connection given up or receiving its reply, and the agent keeping part
        // of no more than its limit's worth of them.
        Crowd::Tally seen;
        long long kernelMiB = 0;
        const auto settled = [&] {
            seen = crowd.tally(Whole);
            kernelMiB = std::max(kernelMiB, kernelTcpMiB());
            return seen.closed + seen.receiving == Origins && seen.shortOfWhole <= KeptAtMost;
        };
        while (!settled() && msSince(start) < minutesMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long long settledMs = msSince(start);
        EXPECT_EQ(seen.closed + seen.receiving, Origins)
            << "requests neither carried out nor given up" << agentSaid(agent);
        EXPECT_LE(seen.shortOfWhole, KeptAtMost)
            << "connections whose replies the agent keeps part of" << agentSaid(agent);
        peakKiB = peak.stop();
        std::cout << Origins << " replies of 0.9 MiB never read: settled after " << settledMs
                  << " ms, " << seen.closed << " connections given up, " << seen.shortOfWhole
                  << " of those open with part of their reply in the agent (at most " << KeptAtMost
                  << "); the kernel's TCP memory up to " << kernelMiB
                  << " MiB; the agent resident at most " << peakKiB << " KiB; " << givingUp.stop()
                  << "\n";
    }
    crowd.leave();
    if (sanitizerHoldsFreedMemory)
        return;
    EXPECT_LT(peakKiB, whileTheyStayKiB) << "while they stayed";
    long long waitedMs = 0;
    const long after = residentOnceUnder(pid, afterKiB, 5000, waitedMs);
    EXPECT_LT(after, afterKiB) << "their memory was kept";
    std::cout << "resident " << after << " KiB " << waitedMs << " ms after they left\n";
}

} // namespace
