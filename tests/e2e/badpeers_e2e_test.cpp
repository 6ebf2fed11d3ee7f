// Hostile and careless local clients against the real binary: while one of them acts, a
// second client is still answered within a few seconds, and once it is done the agent's memory
// comes back. Only processes of the agent's own user are served at all.
#include "agentprocess.h"
#include "agentmemory.h"
#include "agentsupport.h"
#include "requiredskip.h"
#include "testsupport.h"
#include "wireframes.h"
#include "wireids.h"
#include "wsclient.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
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
using wireframes::Frame;
using wireframes::Reply;

namespace {

// "A few seconds": the longest a second client may wait for its connection or its answer.
constexpr int probePatienceMs = 5000 * sanitizerSlowdown;
// How far above its start the agent's resident memory may stay once a bad peer is done.
constexpr long memoryBoundKiB = 16 * 1024;
// The budget's owners are origins (local programs together one): the rows that hold the budget
// do it as one web page's origin, and the user who must still be served is another.
const std::string holderOrigin = "https://holder.example.com";
const std::string userOrigin = "https://user.example.com";

// A fresh client's get-version: "" when it was answered in time (each step within patienceMs),
// else what went wrong.
std::string probe(int port, int patienceMs = probePatienceMs) {
    WsClient client;
    WsClientOptions options;
    options.timeoutMs = patienceMs;
    if (!client.connect(port, options))
        return "no connection: " + client.lastError();
    std::string reply;
    if (!client.exchange(wireframes::action("get-version").bytes(), reply))
        return "no answer: " + client.lastError();
    Reply parsed(reply);
    if (parsed.status() != 200 || parsed.tag() != 1)
        return "a wrong answer: " + wireframes::hex(reply);
    return "";
}

// GCC 12's AddressSanitizer does not hold its allocator's locks across fork: a child forked
// while another thread of the test allocates can find one of them held for good and hang in an
// allocation of its own (seen once in a sanitizer run on two cores: the other user's child never
// finished its five-second flood). The test's probing thread holds this gate while it probes,
// and the other user's child is forked only while the gate is free.
std::mutex forkGate;

// A child process running as another local user (with the group of the same number) for as
// long as its body runs. The test and the body talk in single bytes: the test's words (say)
// come to the body on `words`, which reads end of file once the test lets it go or is gone;
// the body's news (tell) come to the test (heard). The child keeps no other descriptor of the
// test's, dies with the test, and is killed and reaped with the object on every path.
class OtherUserChild {
public:
    using Body = std::function<std::string(int words, int news)>;

    OtherUserChild(uid_t uid, const Body& body) {
        int down[2], up[2], out[2];
        if (::pipe2(down, O_CLOEXEC) != 0)
            return;
        if (::pipe2(up, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            for (int fd : {down[0], down[1], up[0], up[1]})
                ::close(fd);
            return;
        }
        const pid_t test = ::getpid();
        {
            std::lock_guard<std::mutex> gate(forkGate);
            child = ::fork();
        }
        if (child == 0) {
            // Its ends at 3, 4 and 5; nothing else of the test's stays open (a copy of a
            // client's socket would keep that connection open after the client closed it).
            const int ends[3] = {::fcntl(down[0], F_DUPFD, 10), ::fcntl(up[1], F_DUPFD, 10),
                                 ::fcntl(out[1], F_DUPFD, 10)};
            for (int i = 0; i < 3; ++i)
                ::dup2(ends[i], 3 + i);
            ::close_range(6, ~0u, 0);
            std::string answer = "could not become uid " + std::to_string(uid);
            if (::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0) {
                // Set after the change of user, which clears it.
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                answer = ::getppid() == test ? body(3, 4) : "the test has gone";
            }
            for (std::size_t at = 0; at < answer.size();) {
                const ssize_t n = ::write(5, answer.data() + at, answer.size() - at);
                if (n <= 0)
                    break;
                at += static_cast<std::size_t>(n);
            }
            ::_exit(0);
        }
        ::close(down[0]);
        ::close(up[1]);
        ::close(out[1]);
        words = down[1];
        news = up[0];
        answers = out[0];
        if (child < 0)
            closeAll();
    }

    ~OtherUserChild() {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        closeAll();
    }

    OtherUserChild(const OtherUserChild&) = delete;
    OtherUserChild& operator=(const OtherUserChild&) = delete;

    bool started() const { return child > 0; }
    void say(char word) { (void)!::write(words, &word, 1); }

    // The body's next news within ms; 0 when none came (or the child has ended).
    char heard(int ms) {
        pollfd ready{news, POLLIN, 0};
        char byte = 0;
        if (news >= 0 && ::poll(&ready, 1, ms) == 1 && ::read(news, &byte, 1) == 1)
            return byte;
        return 0;
    }

    // Lets the body go (its words end) and waits at most ms for its answer; the child is
    // killed past that, and reaped.
    std::string answer(int ms) {
        if (child <= 0)
            return "no child";
        ::close(words);
        words = -1;
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{answers, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) {
                text += " (no answer in time: killed)";
                ::kill(child, SIGKILL);
                break;
            }
            char chunk[4096];
            const ssize_t n = ::read(answers, chunk, sizeof chunk);
            if (n <= 0)
                break;
            text.append(chunk, static_cast<std::size_t>(n));
        }
        ::waitpid(child, nullptr, 0);
        child = -1;
        return text;
    }

    // In the body: the test's next word within ms; 0 when none came, -1 once the test has let
    // the body go.
    static int nextWord(int words, int ms) {
        pollfd ready{words, POLLIN, 0};
        if (::poll(&ready, 1, ms) != 1)
            return 0;
        char byte = 0;
        return ::read(words, &byte, 1) == 1 ? byte : -1;
    }
    static void tell(int news, char word) { (void)!::write(news, &word, 1); }

private:
    void closeAll() {
        for (int* fd : {&words, &news, &answers}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    pid_t child = -1;
    int words = -1;
    int news = -1;
    int answers = -1;
};

// In another user's child: the soft limit on descriptors up to the hard one, which an
// unprivileged process may take.
void raiseOwnDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// A listening socket on 127.0.0.1 (port 0: one the kernel picks); -1 when it cannot be made.
int listenOn(int port, bool sharedPort, int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    if (sharedPort)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in address = testsupport::loopbackAddress(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

int localPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0
               ? ntohs(address.sin_port)
               : 0;
}

// A connection to 127.0.0.1:port begun without waiting; -1 when no socket could be had.
int connectWithoutWaiting(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address = testsupport::loopbackAddress(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
}

// What a bad peer has: the agent (its folder holds "fifo", a named pipe nobody writes,
// "large.bin", a file of 1 MiB, and "small.bin", one of 1 KiB), the moment its deed is done,
// and the word to end.
struct Stage {
    AgentProcess& agent;
    std::atomic<bool>& acted;
    std::atomic<bool>& release;

    void holdUntilReleased() {
        acted = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
};

// A bad peer's deed: "" when it could do it, else what stopped it.
using Deed = std::string (*)(Stage&);

std::string connectBad(WsClient& client, Stage& stage) {
    WsClientOptions options;
    options.timeoutMs = 10000;
    return client.connect(stage.agent.port, options) ? "" : "connect: " + client.lastError();
}

// Up to 100,000 requests sent without reading any reply; the connection is kept, still
// unread, while the second clients ask, and then dropped. The agent stops reading such a
// client at its backlog bounds: a send it does not take within sendWaitMs ends the flood
// early.
std::string flood(Stage& stage, const std::string& request, int atLeast, int sendWaitMs) {
    WsClient client;
    WsClientOptions options;
    options.timeoutMs = sendWaitMs;
    if (!client.connect(stage.agent.port, options))
        return "connect: " + client.lastError();
    int sent = 0;
    while (sent < 100000 && client.sendBinary(request))
        ++sent;
    stage.holdUntilReleased();
    client.disconnect();
    return sent >= atLeast ? "" : "only " + std::to_string(sent) + " requests went out";
}

// Small requests with small replies: all 100,000 go out. The agent stops reading only while
// 256 of them wait for the worker, which a loaded machine (or a sanitizer build) may leave
// descheduled for more than a second or two: a send waits up to 15 s before it counts as
// refused.
std::string floodOfSmallRequests(Stage& stage) {
    return flood(stage, wireframes::message(FLUSHMESSAGES).bytes(), 100000, 15000);
}

// Requests for a file of 1 KiB: about 1.4 KiB of reply each, far more than socket buffers hold.
std::string floodOfFileRequests(Stage& stage) {
    return flood(
        stage, wireframes::message(GETBMPBUFFER).text("C:" + stage.agent.file("small.bin")).bytes(),
        1000, 2000);
}

std::string largeRepliesUnread(Stage& stage) {
    WsClient client;
    if (std::string failure = connectBad(client, stage); !failure.empty())
        return failure;
    const std::string request =
        wireframes::message(GETBMPBUFFER).text("C:" + stage.agent.file("large.bin")).bytes();
    for (int i = 0; i < 200; ++i)
        if (!client.sendBinary(request))
            return "request " + std::to_string(i) + ": " + client.lastError();
    stage.holdUntilReleased();
    return "";
}

// One request whose reply must come at once.
std::string promptly(Stage& stage, const Frame& request) {
    WsClient client;
    if (std::string failure = connectBad(client, stage); !failure.empty())
        return failure;
    std::string reply;
    if (!client.exchange(request.bytes(), reply))
        return "no prompt reply: " + client.lastError();
    stage.holdUntilReleased();
    return "";
}

std::string copyFromAFifo(Stage& stage) {
    return promptly(stage, wireframes::message(FILECOPY)
                               .text(stage.agent.file("fifo"))
                               .text(stage.agent.file("copy.bin"))
                               .u8(0));
}

std::string openAFifoToRead(Stage& stage) {
    return promptly(
        stage, wireframes::message(FILEOPEN).text(stage.agent.file("fifo")).i32(0).text("").u8(0));
}

std::string createWithoutClosing(Stage& stage) {
    WsClient client;
    if (std::string failure = connectBad(client, stage); !failure.empty())
        return failure;
    constexpr int Creates = 2000;
    for (int i = 0; i < Creates; ++i) {
        const std::string name = stage.agent.file("created-" + std::to_string(i));
        if (!client.sendBinary(wireframes::message(FILECREATE).text(name).i32(0).u8(0).bytes()))
            return "request " + std::to_string(i) + ": " + client.lastError();
    }
    int handles = 0;
    for (int i = 0; i < Creates; ++i) {
        std::string reply;
        if (client.receive(reply) != testsupport::WsResult::Ok)
            return "reply " + std::to_string(i) + ": " + client.lastError();
        Reply parsed(reply);
        if (parsed.id() == FILECREATE && parsed.i32() > 0)
            ++handles;
    }
    if (handles >= Creates)
        return "every create got a handle at a limit of 1024 descriptors";
    stage.holdUntilReleased();
    return "";
}

// Another local user (uid 65534, in a child) holds 1,124 plain connections open, more than the
// agent's 1,024 descriptors, and makes new ones for those the agent closes, until released.
std::string anotherUsersIdleConnections(Stage& stage) {
    constexpr int Held = 1024 + 100;
    const int port = stage.agent.port;
    OtherUserChild other(65534, [port](int words, int news) {
        // More descriptors than the agent's.
        raiseOwnDescriptorLimit();
        std::vector<int> held(Held, -1);
        int made = 0;
        bool told = false;
        // Until the test lets it go, at most two minutes.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < end) {
            for (int& fd : held) {
                if (fd >= 0) {
                    pollfd closed{fd, POLLRDHUP, 0};
                    if (::poll(&closed, 1, 0) == 1 &&
                        (closed.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
                        ::close(fd);
                        fd = -1;
                    }
                }
                if (fd < 0 && (fd = connectWithoutWaiting(port)) >= 0)
                    ++made;
            }
            if (made >= Held && !told) {
                OtherUserChild::tell(news, 'r');
                told = true;
            }
            if (OtherUserChild::nextWord(words, 200) < 0)
                break;
        }
        return made >= Held ? std::string() : "only " + std::to_string(made) + " connections";
    });
    if (!other.started())
        return "no child";
    // The second clients ask while all of them are held.
    other.heard(30000);
    stage.holdUntilReleased();
    return other.answer(10000);
}

// Another local user (uid 65534, in a child) holds 500 idle connections of its own (1,000
// sockets: a kernel socket table of about 150 KB), then for 10 s connects to the agent from a
// port where it also listens (SO_REUSEPORT) and resets each connection at once (SO_LINGER 0).
// When the reset comes between the agent's accept and its lookup of the peer, the kernel
// answers the lookup with that listener. None of these answers may cost the user: afterwards a
// handshake of the user's own reads less than 64 KiB (no table), and while the other user
// floods the agent with connections (5 s, at most 10,000, 200 at a time) and after, the user's
// get-version is answered within 3 s.
std::string anotherUsersResetsPastItsListener(Stage& stage) {
    constexpr int IdleConnections = 500, InFlight = 200, FloodConnections = 10000;
    constexpr auto ResetFor = std::chrono::seconds(10), FloodFor = std::chrono::seconds(5);
    constexpr int patienceMs = 3000;
    constexpr long long tableFreeBytes = 64 * 1024;
    const int port = stage.agent.port;
    OtherUserChild other(65534, [&](int words, int news) -> std::string {
        raiseOwnDescriptorLimit();
        const int idleListener = listenOn(0, false, IdleConnections);
        const int idlePort = localPort(idleListener);
        for (int i = 0; i < IdleConnections; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address = testsupport::loopbackAddress(idlePort);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                ::accept4(idleListener, nullptr, nullptr, SOCK_CLOEXEC) < 0)
                return "idle connection " + std::to_string(i) + ": " + std::strerror(errno);
        }
        const int listener = listenOn(0, true, 16);
        const int sharedPort = localPort(listener);
        if (listener < 0 || sharedPort == 0)
            return "no listener of its own";
        OtherUserChild::tell(news, 'h');

        long resets = 0;
        const int on = 1;
        const linger abort{1, 0};
        const sockaddr_in from = testsupport::loopbackAddress(sharedPort);
        const sockaddr_in agent = testsupport::loopbackAddress(port);
        for (const auto end = std::chrono::steady_clock::now() + ResetFor;
             std::chrono::steady_clock::now() < end;) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0) {
                ::connect(fd, reinterpret_cast<const sockaddr*>(&agent), sizeof agent);
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                ++resets;
            }
            ::close(fd);
            if (resets % 256 == 0 && OtherUserChild::nextWord(words, 0) < 0)
                return "let go during the resets";
        }
        OtherUserChild::tell(news, 'r');

        int word = 0;
        for (int waited = 0; word == 0 && waited < 60; ++waited)
            word = OtherUserChild::nextWord(words, 1000);
        if (word != 'f')
            return "no word to flood";
        std::vector<int> flood;
        int made = 0;
        for (const auto end = std::chrono::steady_clock::now() + FloodFor;
             std::chrono::steady_clock::now() < end && made < FloodConnections;) {
            while (static_cast<int>(flood.size()) < InFlight && made < FloodConnections) {
                const int fd = connectWithoutWaiting(port);
                if (fd < 0)
                    break;
                flood.push_back(fd);
                ++made;
            }
            // Those the agent has closed make room for new ones.
            std::vector<pollfd> open;
            for (int fd : flood)
                open.push_back({fd, POLLRDHUP, 0});
            ::poll(open.data(), open.size(), 10);
            flood.clear();
            for (const pollfd& one : open) {
                if (one.revents & (POLLRDHUP | POLLHUP | POLLERR))
                    ::close(one.fd);
                else
                    flood.push_back(one.fd);
            }
        }
        for (int fd : flood)
            ::close(fd);
        std::printf("another user: %ld resets, %d connections in its flood\n", resets, made);
        std::fflush(stdout);
        OtherUserChild::tell(news, 'd');
        // Its idle connections stay until the test lets it go.
        for (int waited = 0; waited < 120 && OtherUserChild::nextWord(words, 1000) >= 0;)
            ++waited;
        return "";
    });
    if (!other.started())
        return "no child";
    if (other.heard(30000) != 'h')
        return "no idle connections: " + other.answer(5000);
    if (other.heard(30000) != 'r')
        return "no resets: " + other.answer(5000);

    const pid_t agent = stage.agent.processId();
    const long long before = bytesRead(agent);
    std::string failure = probe(port, patienceMs);
    const long long read = bytesRead(agent) - before;
    if (!failure.empty())
        return "after the resets, the user's client: " + failure;
    if (before < 0 || read >= tableFreeBytes)
        return "a handshake after the resets read " + std::to_string(read) +
               " bytes: the socket tables";

    other.say('f');
    int asked = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        if (failure = probe(port, patienceMs); !failure.empty())
            return "during the flood, ask " + std::to_string(asked) + ": " + failure;
        ++asked;
    } while (other.heard(100) != 'd' && std::chrono::steady_clock::now() < giveUp);
    if (failure = probe(port, patienceMs); !failure.empty())
        return "after the flood: " + failure;
    std::cout << "a handshake after the resets read " << read << " bytes; " << asked
              << " asks answered during the flood\n";
    stage.holdUntilReleased();
    return other.answer(10000);
}

// Six connections each send up to 150 MiB of one message without its last fragment; the
// agent's resident memory stays under what its budget lets messages hold, 640 MiB (the room in
// which messages that stopped one another part-way are let finish, and nothing else holds the
// budget), and what else it holds.
std::string unfinishedMessages(Stage& stage) {
    constexpr int Connections = 6, Pieces = 150;
    constexpr long budgetKiB = 640 * 1024, marginKiB = 160 * 1024;
    const std::string piece(1024 * 1024, 'u');
    std::vector<std::unique_ptr<WsClient>> clients;
    for (int i = 0; i < Connections; ++i) {
        clients.push_back(std::make_unique<WsClient>());
        WsClientOptions options;
        options.timeoutMs = 2000;
        if (!clients.back()->connect(stage.agent.port, options))
            return "connect: " + clients.back()->lastError();
    }
    std::vector<std::thread> senders;
    std::atomic<long> peakKiB{0};
    std::atomic<bool> sending{true};
    std::thread watch([&] {
        while (sending) {
            peakKiB = std::max(peakKiB.load(), residentKiB(stage.agent.processId()));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    for (auto& client : clients)
        senders.emplace_back([&piece, c = client.get()] {
            if (!c->sendFrame(WsClient::Binary, piece, false))
                return;
            for (int i = 1; i < Pieces && c->sendFrame(WsClient::Continuation, piece, false); ++i) {
            }
        });
    for (std::thread& sender : senders)
        sender.join();
    peakKiB = std::max(peakKiB.load(), residentKiB(stage.agent.processId()));
    sending = false;
    watch.join();
    if (!sanitizerHoldsFreedMemory && peakKiB > budgetKiB + marginKiB)
        return "resident " + std::to_string(peakKiB) + " KiB";
    std::cout << "unfinished messages: resident at most " << peakKiB << " KiB\n";
    stage.holdUntilReleased();
    return "";
}

// Connections that each send up to `pieces` pieces (of 1 MiB unless told) of one message they
// never finish, all at once; a send the agent does not take within the clients' time-out ends
// that one's part.
void sendUnfinished(const std::vector<WsClient*>& clients, const std::vector<int>& pieces,
                    std::size_t pieceBytes = 1024 * 1024) {
    const std::string piece(pieceBytes, 'u');
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < clients.size(); ++i)
        senders.emplace_back([&piece, count = pieces[i], c = clients[i]] {
            if (count <= 0 || !c->sendFrame(WsClient::Binary, piece, false))
                return;
            for (int sent = 1; sent < count && c->sendFrame(WsClient::Continuation, piece, false);
                 ++sent) {
            }
        });
    for (std::thread& sender : senders)
        sender.join();
}

// Connections of one origin ("" for a local program) whose sends give up only after sendWaitMs
// (10 s): one the agent reads, however slowly (a sanitizer build on a loaded machine), is not
// taken for one it has stopped reading.
std::string connectAll(std::vector<std::unique_ptr<WsClient>>& clients, std::size_t count, int port,
                       int sendWaitMs = 10000, const std::string& origin = "") {
    for (std::size_t i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<WsClient>());
        WsClientOptions options;
        options.timeoutMs = sendWaitMs;
        options.origin = origin;
        if (!clients.back()->connect(port, options))
            return "connect: " + clients.back()->lastError();
    }
    return "";
}

// Holders send `pieces` pieces (of 1 MiB unless told) each of one message they never finish,
// one holder after another, on a thread of their own: joined on every way out, before the
// holders go.
class Holding {
public:
    Holding(std::vector<std::unique_ptr<WsClient>>& holders, std::vector<int> pieces,
            std::size_t pieceBytes = 1024 * 1024)
        : thread([&holders, pieces = std::move(pieces), pieceBytes] {
              for (std::size_t i = 0; i < holders.size(); ++i)
                  sendUnfinished({holders[i].get()}, {pieces[i]}, pieceBytes);
          }) {}
    ~Holding() { thread.join(); }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;

private:
    std::thread thread;
};

// Connects a client of the user's page whose calls wait at most patienceMs: "" when it did.
std::string connectUser(WsClient& user, int port, int patienceMs) {
    WsClientOptions options;
    options.timeoutMs = patienceMs;
    options.origin = userOrigin;
    return user.connect(port, options) ? "" : "the user's connect: " + user.lastError();
}

// An origin tries to hold more than the agent's budget of 512 MiB in messages it never
// finishes: five just under their share of 128 MiB and two of 300 MiB (closed at the share,
// should they get that far). Once the agent has read the budget's worth of them (which it holds:
// none ends), the user's own connection takes a reply of 2 MiB (FILEREAD), and its next request
// is still read: its get-version is answered within 3 s. The holders' sends wait a minute: the
// budget is judged by what the agent read, never by a wait that the stall's 10 s could beat.
std::string budgetHeldByAnother(Stage& stage) {
    constexpr int patienceMs = 3000;
    constexpr int ReplyBytes = 2 * 1024 * 1024;
    constexpr long long BudgetBytes = 512ll * 1024 * 1024;
    const std::vector<int> pieces = {127, 127, 127, 127, 127, 300, 300};
    testsupport::writeFile(stage.agent.file("reply.bin"), testsupport::randomBytes(ReplyBytes, 16));
    const pid_t agent = stage.agent.processId();
    const long long readBefore = bytesRead(agent);
    std::vector<std::unique_ptr<WsClient>> holders;
    if (std::string failure =
            connectAll(holders, pieces.size(), stage.agent.port, 60000, holderOrigin);
        !failure.empty())
        return failure;
    Holding holding(holders, pieces);
    const long long read = waitUntilRead(agent, readBefore, BudgetBytes,
                                         std::chrono::seconds(100 * sanitizerSlowdown));
    if (read < BudgetBytes)
        return "the agent read only " + std::to_string(read) + " bytes of the holders";
    const long resident = residentKiB(agent);

    WsClient user;
    if (std::string failure = connectUser(user, stage.agent.port, patienceMs); !failure.empty())
        return failure;
    std::string reply;
    if (!user.exchange(wireframes::message(FILEOPEN)
                           .text(stage.agent.file("reply.bin"))
                           .i32(0)
                           .text("")
                           .u8(0)
                           .bytes(),
                       reply))
        return "FILEOPEN: " + user.lastError();
    Reply opened(reply);
    const std::int32_t handle = opened.id() == FILEOPEN ? opened.i32() : -1;
    if (handle <= 0)
        return "FILEOPEN answered " + wireframes::hex(reply);
    if (!user.exchange(wireframes::message(FILEREAD).i32(handle).i32(ReplyBytes).bytes(), reply))
        return "FILEREAD: " + user.lastError();
    Reply fileRead(reply);
    if (fileRead.id() != FILEREAD || fileRead.i32() != ReplyBytes)
        return "FILEREAD answered " + std::to_string(reply.size()) + " bytes";
    if (!user.exchange(wireframes::action("get-version").bytes(), reply) || Reply(reply).tag() != 1)
        return "the user's get-version after a large reply: " + user.lastError();
    std::cout << "budget held by another: the agent read " << read << " bytes, resident "
              << resident << " KiB; the user's get-version answered\n";
    stage.holdUntilReleased();
    return "";
}

// A file the agent creates for the client (FILECREATE), or opens for it to write (FILEOPEN):
// its handle, or 0 with what went wrong.
std::int32_t fileHandle(WsClient& client, const Frame& request, std::uint16_t id,
                        std::string& failure) {
    std::string reply;
    if (!client.exchange(request.bytes(), reply)) {
        failure = "no answer to the open: " + client.lastError();
        return 0;
    }
    Reply opened(reply);
    const std::int32_t handle = opened.id() == id ? opened.i32() : -1;
    if (handle <= 0) {
        failure = "the open answered " + wireframes::hex(reply);
        return 0;
    }
    return handle;
}
std::int32_t createFile(WsClient& client, const std::string& path, std::string& failure) {
    return fileHandle(client, wireframes::message(FILECREATE).text(path).i32(0).u8(0), FILECREATE,
                      failure);
}
std::int32_t openToWrite(WsClient& client, const std::string& path, std::string& failure) {
    constexpr std::int32_t write = 0x01;
    return fileHandle(client, wireframes::message(FILEOPEN).text(path).i32(write).text("").u8(0),
                      FILEOPEN, failure);
}

// What FILEWRITE answered: the count written, or -1 with what went wrong (a reply other than
// FILEWRITE's, or none, or the connection closed: closed tells which).
std::int32_t writtenOf(WsClient& client, int waitMs, bool& closed, std::string& failure) {
    std::string reply;
    const WsResult result = client.receive(reply, std::max(1, waitMs));
    closed = result == WsResult::Closed || result == WsResult::Error;
    if (result != WsResult::Ok) {
        failure = closed ? "closed" : "no reply in time";
        return -1;
    }
    Reply written(reply);
    if (written.id() != FILEWRITE) {
        failure = "FILEWRITE answered " + wireframes::hex(reply.substr(0, 64));
        return -1;
    }
    return written.i32();
}

// Sends one FILEWRITE of `bytes` bytes of `fill` to the file of `handle` as a message of
// fragments of 1 MiB, so no copy of it is made here; false when a send failed.
bool sendLargeWrite(WsClient& client, std::int32_t handle, std::int32_t bytes, char fill) {
    const std::string piece(1024 * 1024, fill);
    const std::string head =
        wireframes::message(FILEWRITE).i32(handle).u32(static_cast<std::uint32_t>(bytes)).bytes();
    std::int64_t left = bytes;
    std::string first = head + piece.substr(0, static_cast<std::size_t>(std::min<std::int64_t>(
                                                   left, static_cast<std::int64_t>(piece.size()))));
    left -= static_cast<std::int64_t>(first.size() - head.size());
    if (!client.sendFrame(WsClient::Binary, first, left == 0))
        return false;
    while (left > 0) {
        const std::size_t size = static_cast<std::size_t>(
            std::min<std::int64_t>(left, static_cast<std::int64_t>(piece.size())));
        left -= static_cast<std::int64_t>(size);
        if (!client.sendFrame(WsClient::Continuation, std::string_view(piece).substr(0, size),
                              left == 0))
            return false;
    }
    return true;
}

// One FILEWRITE of `bytes` bytes of `fill` to the file of `handle`: "" when it was answered in
// full within patienceMs, else what went wrong.
std::string writtenInFull(WsClient& client, std::int32_t handle, std::int32_t bytes, char fill,
                          int patienceMs) {
    const auto start = std::chrono::steady_clock::now();
    if (!sendLargeWrite(client, handle, bytes, fill))
        return "not taken: " + client.lastError();
    const int left = patienceMs - static_cast<int>(std::chrono::duration_cast<
                                                       std::chrono::milliseconds>(
                                                       std::chrono::steady_clock::now() - start)
                                                       .count());
    bool closed = false;
    std::string failure;
    const std::int32_t written = writtenOf(client, left, closed, failure);
    return written == bytes ? "" : written < 0 ? failure : "wrote " + std::to_string(written);
}

// Five connections of one origin each send 110 MiB of one message they never finish, one after
// another (so the second clients' handshakes meet one stream at a time: a sanitizer build grows
// a message's buffer slowly), more than the budget of 512 MiB: the fifth is stopped at about
// 72 MiB. Once the agent has read the budget's worth of them, the user (another origin)
// uploads 3 MiB (FILEWRITE) on a new connection: it is read to its end beside the holders and
// answered in full within 5 s, and its get-version within 3 s. (A bystander stopped for the
// budget beside them would wait for the holders' stall, whose drop it must never be.)
std::string uploadBesideHolders(Stage& stage) {
    constexpr int Holders = 5, Pieces = 110;
    constexpr std::int32_t UploadBytes = 3 * 1024 * 1024;
    constexpr int uploadPatienceMs = 5000 * sanitizerSlowdown,
                  versionPatienceMs = 3000 * sanitizerSlowdown;
    constexpr long long BudgetBytes = 512ll * 1024 * 1024;
    const pid_t agent = stage.agent.processId();
    const long long readBefore = bytesRead(agent);
    // Their sends wait a minute for the agent to take them: one it reads, however slowly, is
    // never taken for one it has stopped. The fifth's end when the stall has closed one of the
    // others and it is read again.
    std::vector<std::unique_ptr<WsClient>> holders;
    if (std::string failure = connectAll(holders, Holders, stage.agent.port, 60000, holderOrigin);
        !failure.empty())
        return failure;
    Holding holding(holders, std::vector<int>(Holders, Pieces));
    // Once the agent's reads reach the budget, the holders hold nearly all of it, and stop only
    // past it. (Within the table's bound for the deed, however slowly the agent reads.)
    const long long read = waitUntilRead(agent, readBefore, BudgetBytes,
                                         std::chrono::seconds(100 * sanitizerSlowdown));
    if (read < BudgetBytes)
        return "the agent read only " + std::to_string(read) + " bytes of the holders";

    WsClient user;
    if (std::string failure = connectUser(user, stage.agent.port, uploadPatienceMs);
        !failure.empty())
        return failure;
    std::string failure;
    const std::int32_t handle = createFile(user, stage.agent.file("upload.bin"), failure);
    if (handle <= 0)
        return failure;
    const auto start = std::chrono::steady_clock::now();
    const auto since = [&start] {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count());
    };
    if (failure = writtenInFull(user, handle, UploadBytes, 'w', uploadPatienceMs);
        !failure.empty())
        return "the user's FILEWRITE: " + failure;
    if (since() > uploadPatienceMs)
        return "the user's FILEWRITE was answered after " + std::to_string(since()) + " ms";
    std::string reply;
    if (!user.exchange(wireframes::action("get-version").bytes(), reply, versionPatienceMs) ||
        Reply(reply).tag() != 1)
        return "the user's get-version after its upload: " + user.lastError();
    std::cout << "upload beside holders: the agent read " << read
              << " bytes of the holders; the user's 3 MiB answered in " << since() << " ms\n";
    stage.holdUntilReleased();
    return "";
}

// One message past its share of the budget (128 MiB) closes its connection, and only that one:
// the same client's other connection is still answered.
std::string messagePastItsShare(Stage& stage) {
    constexpr int Pieces = 200;
    std::vector<std::unique_ptr<WsClient>> clients;
    if (std::string failure = connectAll(clients, 2, stage.agent.port); !failure.empty())
        return failure;
    WsClient& large = *clients[0];
    WsClient& other = *clients[1];
    sendUnfinished({&large}, {Pieces});
    std::string ignored;
    const WsResult result = large.receive(ignored, 10000);
    if (result != WsResult::Closed && result != WsResult::Error)
        return "the connection of a message past its share is still open";
    std::string reply;
    if (!other.exchange(wireframes::action("get-version").bytes(), reply) ||
        Reply(reply).tag() != 1)
        return "the other connection: " + other.lastError();
    stage.holdUntilReleased();
    return "";
}

// Socket components, each with a UDP socket, 100 more than the 1,024 descriptors the agent
// may have; the client then leaves without QUIT, so its terminal keeps what it got: its
// origin's share, half the room above the reserve of 64 (descriptors.h).
std::string udpComponentsWithoutQuit(Stage& stage) {
    WsClient client;
    if (std::string failure = connectBad(client, stage); !failure.empty())
        return failure;
    constexpr int Components = 1124;
    for (int i = 0; i < Components; ++i) {
        const auto handle = static_cast<std::uint16_t>(2 + i);
        if (!client.sendBinary(
                wireframes::message(CREATESOCKETCLIENT).u16(handle).u16(0).bytes()) ||
            !client.sendBinary(wireframes::message(SOCKETCLIENTCONNECT, handle)
                                   .i32(9)
                                   .text("127.0.0.1")
                                   .i32(0)
                                   .i32(2)
                                   .bytes()))
            return "request " + std::to_string(i) + ": " + client.lastError();
    }
    // Past the cap of 1,024 components a handle has no hook, and its connect is answered as
    // constructed (0): only the handles below the cap count.
    int sockets = 0, refused = 0;
    for (int i = 0; i < 2 * Components; ++i) {
        std::string reply;
        if (client.receive(reply) != testsupport::WsResult::Ok)
            return "reply " + std::to_string(i) + ": " + client.lastError();
        Reply parsed(reply);
        if (parsed.id() != SOCKETCLIENTCONNECT || parsed.handle() >= 2 + 1024)
            continue;
        const int code = parsed.i32();
        sockets += code == 0;
        refused += code == 17; // "The socket creation failed."
    }
    constexpr int Share = (1024 - 64) / 2;
    if (sockets > Share || refused == 0)
        return std::to_string(sockets) + " components got a socket at 1,024 descriptors";
    if (sockets < Share)
        return "only " + std::to_string(sockets) + " components got a socket";
    stage.holdUntilReleased();
    return "";
}

struct BadPeerCase {
    const char* what;
    Deed deed;
    int descriptorLimit = 0; // 0: the agent's own
    bool needsRoot = false;  // another local user takes part
};

class BadPeer : public ::testing::TestWithParam<BadPeerCase> {};

// The bad peer's deed on a thread of its own, released and joined on every way out of the
// test (a failed check included), so no thread or child of it outlives the test.
class DeedThread {
public:
    DeedThread(Deed deed, Stage& stage) : stage(stage) {
        std::packaged_task<std::string()> task([deed, &stage] { return deed(stage); });
        result = task.get_future();
        thread = std::thread(std::move(task));
    }
    ~DeedThread() { finish(); }
    bool ended() const {
        return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    // Releases the deed and waits for its answer: "" when it was done.
    std::string finish() {
        stage.release = true;
        if (thread.joinable())
            thread.join();
        if (result.valid())
            answer = result.get();
        return answer;
    }

private:
    Stage& stage;
    std::future<std::string> result;
    std::string answer;
    std::thread thread;
};

TEST_P(BadPeer, OthersAreAnsweredMeanwhileAndMemoryComesBack) {
    const BadPeerCase& c = GetParam();
    if (c.needsRoot && ::geteuid() != 0)
        ONDREL_SKIP_UNLESS_REQUIRED() << "only root can run a client as another user";
    AgentProcess agent;
    agent.descriptorLimit = c.descriptorLimit;
    testsupport::writeFile(agent.settingsPath(), "[AGENT]\nALLOWEDORIGINS=*\n");
    ASSERT_EQ(::mkfifo(agent.file("fifo").c_str(), 0600), 0);
    testsupport::writeFile(agent.file("large.bin"), testsupport::randomBytes(1048576, 14));
    testsupport::writeFile(agent.file("small.bin"), testsupport::randomBytes(1024, 15));
    ASSERT_TRUE(agent.startConsole()) << agent.output();
    ASSERT_EQ(probe(agent.port), "");
    const long before = residentKiB(agent.processId());
    ASSERT_GT(before, 0);

    std::atomic<bool> acted{false}, release{false};
    Stage stage{agent, acted, release};
    std::string probeFailure;
    int probes = 0;
    {
        DeedThread bad(c.deed, stage);
        // Second clients, one after another, until the deed is done (and at least ten of them).
        const auto giveUp =
            std::chrono::steady_clock::now() + std::chrono::seconds(120 * sanitizerSlowdown);
        while ((!acted || probes < 10) && std::chrono::steady_clock::now() < giveUp &&
               !bad.ended()) {
            {
                std::lock_guard<std::mutex> gate(forkGate);
                probeFailure = probe(agent.port);
            }
            if (!probeFailure.empty())
                break;
            ++probes;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(probeFailure, "") << c.what << ": second client " << probes;
        const std::string deedFailure = bad.finish();
        EXPECT_EQ(deedFailure, "") << c.what;
        EXPECT_TRUE(acted || !deedFailure.empty())
            << c.what << ": the deed was not done in time";
    }

    // Answered behind whatever the bad peer left queued: the agent has worked it off.
    EXPECT_EQ(probe(agent.port), "") << c.what;
    long after = residentKiB(agent.processId());
    // Freed memory settles within the bound, except in AddressSanitizer's quarantine, where
    // waiting for it would only spend the whole half minute.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!sanitizerHoldsFreedMemory && after > before + memoryBoundKiB &&
           std::chrono::steady_clock::now() < settle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        after = residentKiB(agent.processId());
    }
    if (sanitizerHoldsFreedMemory)
        std::cout << "(memory not compared: AddressSanitizer keeps freed memory in quarantine)\n";
    else
        EXPECT_LE(after, before + memoryBoundKiB) << c.what << ": " << before << " KiB at start";
    std::cout << c.what << ": " << probes << " second clients answered; resident " << before
              << " KiB before, " << after << " KiB after\n";
}

// The rows that hold hundreds of MiB of messages (8 to 11) are named by their places in
// tests/e2e/heavytests.cmake: keep it in step when rows move.
INSTANTIATE_TEST_SUITE_P(
    Table, BadPeer,
    ::testing::Values(
        BadPeerCase{"100,000 requests never read, then gone", floodOfSmallRequests},
        BadPeerCase{"a flood of file requests never read, then gone", floodOfFileRequests},
        BadPeerCase{"200 large replies never read, connection open", largeRepliesUnread},
        BadPeerCase{"FILECOPY from a FIFO", copyFromAFifo},
        BadPeerCase{"FILEOPEN of a FIFO to read", openAFifoToRead},
        BadPeerCase{"2,000 FILECREATEs without a close at 1,024 descriptors", createWithoutClosing,
                    1024},
        BadPeerCase{"another user holding 1,124 idle connections at 1,024 descriptors",
                    anotherUsersIdleConnections, 1024, true},
        BadPeerCase{"another user resetting its connections past a listener of its own, then "
                    "flooding",
                    anotherUsersResetsPastItsListener, 0, true},
        BadPeerCase{"6 connections x 150 MiB of unfinished messages", unfinishedMessages},
        BadPeerCase{"7 connections holding more than the budget; the user takes a 2 MiB reply",
                    budgetHeldByAnother},
        BadPeerCase{"one message past its share of the budget", messagePastItsShare},
        BadPeerCase{"5 connections x 110 MiB of unfinished messages; the user uploads 3 MiB",
                    uploadBesideHolders},
        BadPeerCase{"1,124 UDP socket components at 1,024 descriptors, gone without QUIT",
                    udpComponentsWithoutQuit, 1024}));

// The user uploads a large file first (40 MiB, to /dev/null) on a connection of its own: "" when
// it was answered in full. Freeing its message raises malloc's bound for blocks mapped on their
// own, so what the agent takes afterwards (messages, the library's receive buffer of each new
// connection) lives in the heap, where its pages stay with the agent unless it gives them back.
std::string uploadALargeFileFirst(int port, int patienceMs) {
    WsClient earlier;
    if (std::string failure = connectUser(earlier, port, patienceMs); !failure.empty())
        return failure;
    std::string failure;
    const std::int32_t handle = openToWrite(earlier, "/dev/null", failure);
    if (handle <= 0)
        return failure;
    return writtenInFull(earlier, handle, 40 * 1024 * 1024, 'w', patienceMs);
}

// Waits up to `within` for the agent's resident memory to fall under boundKiB, from the moment
// its clients left: what it was last, and how long was waited (printed by the caller).
long residentOnceUnder(pid_t pid, long boundKiB, std::chrono::seconds within, long long& waitedMs) {
    const auto left = std::chrono::steady_clock::now();
    long resident = residentKiB(pid);
    while (resident >= boundKiB && std::chrono::steady_clock::now() < left + within) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        resident = residentKiB(pid);
    }
    waitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - left)
                   .count();
    return resident;
}

// What the holders' origin does while the user uploads.
enum class Meanwhile {
    Nothing,
    // Each holder sends one byte more of its message every four seconds.
    Trickles,
    // Another connection of the holders' origin reads a file of 2 MiB every three seconds, so
    // that one of its connections stops for a large reply and goes on as it drains.
    ReadsFiles,
};

// The holders' origin at its deed on a thread of its own until the object goes: joined on
// every way out of the test. What went wrong, if anything, is told by failure() once it is
// over.
class HoldersMeanwhile {
public:
    HoldersMeanwhile(Meanwhile what, std::vector<std::unique_ptr<WsClient>>& holders,
                     AgentProcess& agent) {
        if (what == Meanwhile::Trickles)
            thread = std::thread([this, &holders] { trickle(holders); });
        else if (what == Meanwhile::ReadsFiles)
            thread = std::thread([this, &agent] { readFiles(agent); });
    }
    ~HoldersMeanwhile() { finish(); }
    HoldersMeanwhile(const HoldersMeanwhile&) = delete;
    HoldersMeanwhile& operator=(const HoldersMeanwhile&) = delete;
    const std::string& finish() {
        {
            std::lock_guard<std::mutex> hold(mutex);
            stop = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
        return failure;
    }

private:
    // Waits for the time, or less when told to stop: whether to go on.
    bool waitFor(std::chrono::milliseconds time) {
        std::unique_lock<std::mutex> hold(mutex);
        return !wake.wait_for(hold, time, [this] { return stop; });
    }
    void trickle(std::vector<std::unique_ptr<WsClient>>& holders) {
        const auto each = std::chrono::milliseconds(4000) / static_cast<int>(holders.size());
        for (;;)
            for (auto& holder : holders) {
                if (!waitFor(each))
                    return;
                holder->sendFrame(WsClient::Continuation, "t", false);
            }
    }
    void readFiles(AgentProcess& agent) {
        constexpr std::int32_t Bytes = 2 * 1024 * 1024;
        testsupport::writeFile(agent.file("holders.bin"), testsupport::randomBytes(Bytes, 17));
        WsClient reader;
        WsClientOptions options;
        options.timeoutMs = 60000 * sanitizerSlowdown;
        options.origin = holderOrigin;
        if (!reader.connect(agent.port, options)) {
            failure = "the holders' reader: " + reader.lastError();
            return;
        }
        for (int round = 0; waitFor(std::chrono::milliseconds(round == 0 ? 0 : 3000)); ++round) {
            const std::int32_t handle = agenttest::sendForInt(reader,
                                                              wireframes::message(FILEOPEN, 1, "R")
                                                                  .text(agent.file("holders.bin"))
                                                                  .i32(0)
                                                                  .text("")
                                                                  .u8(0),
                                                              FILEOPEN);
            const Reply read = agenttest::sendMessage(
                reader, wireframes::message(FILEREAD, 1, "R").i32(handle).i32(Bytes), FILEREAD);
            agenttest::sendMessage(reader, wireframes::message(FILECLOSE, 1, "R").i32(handle),
                                   FILECLOSE);
            if (handle <= 0 || read.id() != FILEREAD) {
                failure = "the holders' read " + std::to_string(round) + " failed";
                return;
            }
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::string failure;
    std::thread thread;
};

// One of the user's uploads, how long it may take at most to be answered in full, and what
// the holders' origin does meanwhile.
struct UploadWithin {
    int mebibytes;
    int seconds;
    Meanwhile meanwhile = Meanwhile::Nothing;
};

// One origin holds nearly the whole budget in messages it never finishes, split over many
// connections or few; then the user's page (another origin) uploads with FILEWRITE, several
// times one after another on one connection, while the holders hold their messages still,
// trickle a byte now and then, or read files. Each upload is answered in full within its bound
// and its connection stays open: the holders' origin pays for the budget, never the user. An
// upload of a few or a few tens of MiB is read at once beside the holders; one past an eighth of
// the budget (70 MiB) is stopped until a stall (10 s) lets it go on to its end, whatever the
// holders do meanwhile. The first rows print their times against a bound that only names an
// upload held for good; the others are held to the bounds they state. Where the row says so,
// the holders then leave, and the agent's memory comes back under 100 MiB (it held about
// 650 MiB): the heap their messages took is given back.
struct HeavyOwnerCase {
    const char* what;
    int holders;
    int eachKiB;
    std::vector<UploadWithin> uploads;
    bool memoryAfter;
};

class HeavyOwner : public ::testing::TestWithParam<HeavyOwnerCase> {};

TEST_P(HeavyOwner, ABystandersUploadsAreAnsweredInFullBesideIt) {
    const HeavyOwnerCase& c = GetParam();
    constexpr int setUpPatienceMs = 120000 * sanitizerSlowdown;
    constexpr long memoryAfterKiB = 100 * 1024;
    AgentProcess agent;
    testsupport::writeFile(agent.settingsPath(), "[AGENT]\nALLOWEDORIGINS=*\n");
    ASSERT_TRUE(agent.startConsole()) << agent.output();
    const pid_t pid = agent.processId();
    // The holders' messages that follow live in the heap.
    ASSERT_EQ(uploadALargeFileFirst(agent.port, setUpPatienceMs), "");
    const long long readBefore = bytesRead(pid);
    std::vector<std::unique_ptr<WsClient>> holders;
    ASSERT_EQ(
        connectAll(holders, static_cast<std::size_t>(c.holders), agent.port, 60000, holderOrigin),
        "");
    {
        Holding holding(holders, std::vector<int>(static_cast<std::size_t>(c.holders), 1),
                        static_cast<std::size_t>(c.eachKiB) * 1024);
        const long long held = static_cast<long long>(c.holders) * c.eachKiB * 1024;
        ASSERT_GE(
            waitUntilRead(pid, readBefore, held, std::chrono::seconds(200 * sanitizerSlowdown)),
            held)
            << c.what << ": the agent did not read the holders";
    }
    const long heldKiB = residentKiB(pid);

    WsClient user;
    ASSERT_EQ(connectUser(user, agent.port, setUpPatienceMs), "");
    std::string failure;
    const std::int32_t handle = createFile(user, agent.file("upload.bin"), failure);
    ASSERT_GT(handle, 0) << failure;
    std::string told;
    for (std::size_t i = 0; i < c.uploads.size(); ++i) {
        const UploadWithin& upload = c.uploads[i];
        HoldersMeanwhile meanwhile(upload.meanwhile, holders, agent);
        {
            const auto start = std::chrono::steady_clock::now();
            ASSERT_EQ(writtenInFull(user, handle, upload.mebibytes * 1024 * 1024,
                                    static_cast<char>('a' + i),
                                    upload.seconds * 1000 * sanitizerSlowdown),
                      "")
                << c.what << ": upload " << i << " (" << upload.mebibytes << " MiB)";
            std::string reply;
            ASSERT_TRUE(user.exchange(wireframes::action("get-version").bytes(), reply) &&
                        Reply(reply).tag() == 1)
                << c.what << ": the user's connection after upload " << i << ": "
                << user.lastError();
            told += (i ? ", " : "") +
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count()) +
                    " ms";
        }
        EXPECT_EQ(meanwhile.finish(), "") << c.what << ": upload " << i;
    }
    std::cout << c.what << ": resident " << heldKiB << " KiB with the holders; the uploads "
              << "answered after " << told << "\n";
    EXPECT_EQ(probe(agent.port), "") << c.what;
    if (!c.memoryAfter)
        return;
    for (auto& holder : holders)
        holder->disconnect();
    // AddressSanitizer's quarantine keeps freed memory: nothing to compare there.
    if (sanitizerHoldsFreedMemory)
        return;
    long long waitedMs = 0;
    const long after = residentOnceUnder(pid, memoryAfterKiB, std::chrono::seconds(60), waitedMs);
    EXPECT_LT(after, memoryAfterKiB) << c.what << ": the holders' memory was kept";
    std::cout << c.what << ": resident " << after << " KiB " << waitedMs
              << " ms after the holders left\n";
}

// Every row holds hundreds of MiB: tests/e2e/heavytests.cmake names each, keep it in step.
INSTANTIATE_TEST_SUITE_P(
    Table, HeavyOwner,
    ::testing::Values(
        HeavyOwnerCase{
            "255 x 2 MiB held, then 3 x 3 MiB", 255, 2048, {{3, 120}, {3, 120}, {3, 120}}, true},
        HeavyOwnerCase{"100 x 5 MiB held, then 20 MiB", 100, 5120, {{20, 120}}, false},
        HeavyOwnerCase{"7 x 64 MiB held, then 70 MiB, then 70 MiB beside a 2 MiB read every 3 s",
                       7,
                       65536,
                       {{70, 120}, {70, 90, Meanwhile::ReadsFiles}},
                       false},
        HeavyOwnerCase{"510 x 1000 KiB held still, then 70 MiB and 3 MiB, then 70 MiB while each "
                       "holder trickles a byte every 4 s",
                       510,
                       1000,
                       {{70, 90}, {3, 30}, {70, 90, Meanwhile::Trickles}},
                       false}));

// Owners that come one after another, each with one message it never finishes, a little
// smaller than every message before it (63 MiB less 16 KiB per owner before it): none of them
// is ever among the largest holders as it grows, so only the budget's ceiling (576 MiB) stops
// them. The agent reads under 700 MiB of 20 such owners (or of what a stall has given up
// meanwhile, more), and the user's page, another origin, then uploads 3 MiB: answered in full
// within 30 s, its connection open.
TEST(Budget, OwnersComingOneAfterAnotherStopAtTheCeiling) {
    constexpr int Owners = 20;
    constexpr long long Ceiling = 700ll * 1024 * 1024;
    constexpr int sendWaitMs = 500;
    AgentProcess agent;
    testsupport::writeFile(agent.settingsPath(), "[AGENT]\nALLOWEDORIGINS=*\n");
    ASSERT_TRUE(agent.startConsole()) << agent.output();
    const pid_t pid = agent.processId();
    const long before = residentKiB(pid);
    const long long readBefore = bytesRead(pid);
    std::vector<std::unique_ptr<WsClient>> owners;
    std::vector<long long> sent(Owners, 0);
    long peakKiB = 0;
    const std::string piece(1024 * 1024, 'o');
    for (int k = 0; k < Owners; ++k) {
        // A send the agent does not take within a while is taken for one it stopped: the next
        // owner comes. (Who comes when changes nothing of what the ceiling holds.)
        std::vector<std::unique_ptr<WsClient>> one;
        ASSERT_EQ(connectAll(one, 1, agent.port, sendWaitMs * sanitizerSlowdown,
                             "https://o" + std::to_string(k) + ".example.com"),
                  "");
        owners.push_back(std::move(one.front()));
        WsClient& owner = *owners.back();
        const long long message = 63ll * 1024 * 1024 - k * 16 * 1024;
        for (long long at = 0; at < message; at += static_cast<long long>(piece.size())) {
            const std::size_t size =
                static_cast<std::size_t>(std::min<long long>(message - at, piece.size()));
            if (!owner.sendFrame(at == 0 ? WsClient::Binary : WsClient::Continuation,
                                 std::string_view(piece).substr(0, size), false))
                break;
            sent[static_cast<std::size_t>(k)] += static_cast<long long>(size);
        }
        peakKiB = std::max(peakKiB, residentKiB(pid));
    }
    const long long read = bytesRead(pid) - readBefore;
    // What a stall gave up meanwhile (its owners' connections closed) may have been read again
    // of the others.
    long long givenUp = 0;
    for (int k = 0; k < Owners; ++k) {
        std::string ignored;
        const WsResult result = owners[static_cast<std::size_t>(k)]->receive(ignored, 1);
        if (result == WsResult::Closed || result == WsResult::Error)
            givenUp += sent[static_cast<std::size_t>(k)];
    }
    std::cout << Owners << " owners one after another: the agent read " << read << " bytes ("
              << givenUp << " of owners given up), resident at most " << peakKiB << " KiB ("
              << before << " KiB at start)\n";
    EXPECT_LT(read, Ceiling + givenUp);

    WsClient user;
    ASSERT_EQ(connectUser(user, agent.port, 30000 * sanitizerSlowdown), "");
    std::string failure;
    const std::int32_t handle = createFile(user, agent.file("upload.bin"), failure);
    ASSERT_GT(handle, 0) << failure;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(writtenInFull(user, handle, 3 * 1024 * 1024, 'u', 30000 * sanitizerSlowdown), "");
    std::string reply;
    EXPECT_TRUE(user.exchange(wireframes::action("get-version").bytes(), reply) &&
                Reply(reply).tag() == 1)
        << "the user's connection after the upload: " << user.lastError();
    std::cout << "the user's 3 MiB answered after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count()
              << " ms\n";
    for (auto& owner : owners)
        owner->interrupt();
}

// One origin's 200 connections, each a page of its own session, each send one whole message
// of 3 MiB at once (a FILEWRITE to /dev/null, right after opening it), 600 MiB together, more
// than the budget: each stops part-way until the budget lets it go on. Every one is answered
// in full, and a get-version behind it on the same connection too, whatever the machine's load:
// a message stopped while it arrived is never given up (on a machine at load 25, 45 of them
// were, when being stopped counted as being held still). The bound of 60 s (four times that
// in the sanitizer build) only names a message held for good. Each connection has filled the
// library's receive buffer of it (1 MiB); once the clients have gone, the agent's memory comes back
// under 100 MiB within 5 s (it kept about 210 MiB when only unfinished messages had the heap given
// back). So it does after 300 whole messages of 900 KiB, each connection under a MiB: what the
// connections that go had in the heap counts together.
struct BurstCase {
    int connections;
    std::int32_t bytes;
};

class Burst : public ::testing::TestWithParam<BurstCase> {};

TEST_P(Burst, AnOwnersBurstOfWholeMessagesIsAnsweredAndItsMemoryComesBack) {
    const int Connections = GetParam().connections;
    const std::int32_t Bytes = GetParam().bytes;
    constexpr int patienceMs = 60000 * sanitizerSlowdown;
    constexpr long memoryAfterKiB = 100 * 1024;
    AgentProcess agent;
    testsupport::writeFile(agent.settingsPath(), "[AGENT]\nALLOWEDORIGINS=*\n");
    ASSERT_TRUE(agent.startConsole()) << agent.output();
    const pid_t pid = agent.processId();
    // The connections that follow, with their receive buffers, live in the heap.
    ASSERT_EQ(uploadALargeFileFirst(agent.port, patienceMs), "");
    std::vector<std::unique_ptr<WsClient>> clients;
    ASSERT_EQ(connectAll(clients, Connections, agent.port, patienceMs, holderOrigin), "");
    const std::string payload(static_cast<std::size_t>(Bytes), 'b');
    // One file of the session all write to: a handle each would take more descriptors than
    // the origin's share.
    const std::string session = "B";
    std::string opening;
    ASSERT_TRUE(clients.front()->exchange(wireframes::message(FILEOPEN, 1, session)
                                              .text("/dev/null")
                                              .i32(0x01)
                                              .text("")
                                              .u8(0)
                                              .bytes(),
                                          opening, patienceMs));
    Reply opened(opening);
    ASSERT_EQ(opened.id(), FILEOPEN);
    const std::int32_t handle = opened.i32();
    ASSERT_GT(handle, 0);
    const auto start = std::chrono::steady_clock::now();
    const auto since = [&start] {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count());
    };
    std::vector<std::string> outcomes(Connections);
    std::atomic<int> ended{0};
    long peakKiB = 0;
    {
        std::vector<std::thread> senders;
        for (int i = 0; i < Connections; ++i)
            senders.emplace_back([&, i] {
                WsClient& client = *clients[static_cast<std::size_t>(i)];
                std::string& outcome = outcomes[static_cast<std::size_t>(i)];
                bool closed = false;
                std::int32_t written = -1;
                std::string reply;
                if (client.sendBinary(wireframes::message(FILEWRITE, 1, session)
                                          .i32(handle)
                                          .text(payload)
                                          .bytes()))
                    written = writtenOf(client, patienceMs - since(), closed, outcome);
                closed = closed || !client.isOpen();
                if (written == Bytes &&
                    client.exchange(wireframes::action("get-version").bytes(), reply,
                                    std::max(1, patienceMs - since())) &&
                    Reply(reply).tag() == 1)
                    outcome = "answered";
                else if (closed || client.receive(reply, 1) == WsResult::Closed)
                    outcome = "closed";
                else if (outcome.empty())
                    outcome = "wrote " + std::to_string(written) + ": " + client.lastError();
                ++ended;
            });
        while (since() < patienceMs && ended < Connections) {
            peakKiB = std::max(peakKiB, residentKiB(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (std::thread& sender : senders)
            sender.join();
    }
    const int took = since();
    int answered = 0, closed = 0;
    for (int i = 0; i < Connections; ++i) {
        const std::string& outcome = outcomes[static_cast<std::size_t>(i)];
        answered += outcome == "answered";
        closed += outcome == "closed";
        EXPECT_EQ(outcome, "answered") << "connection " << i;
    }
    const long beforeLeaving = residentKiB(pid);
    std::cout << Connections << " whole messages of " << Bytes / 1024
              << " KiB at once: " << answered << " answered, " << closed << " closed, within "
              << took << " ms; resident at most " << peakKiB << " KiB, " << beforeLeaving
              << " KiB once answered\n";
    for (auto& client : clients)
        client->disconnect();
    if (sanitizerHoldsFreedMemory)
        return;
    long long waitedMs = 0;
    const long after = residentOnceUnder(pid, memoryAfterKiB, std::chrono::seconds(5), waitedMs);
    EXPECT_LT(after, memoryAfterKiB) << "the burst's memory was kept";
    std::cout << "resident " << after << " KiB " << waitedMs << " ms after the clients left\n";
}

INSTANTIATE_TEST_SUITE_P(Table, Burst,
                         ::testing::Values(BurstCase{200, 3 * 1024 * 1024},
                                           BurstCase{300, 900 * 1024}));

// Five FILEWRITEs of 110 MiB each sent at once on five connections, more than the budget
// together: they stop one another short of their ends, and none can lower its own bytes. Once
// one has waited for the stall (10 s), they are let go on to their ends in turn rather than one
// of them given up: none is held still. All five are answered in full. How long they took is
// printed, not judged: on a quiet machine the answers come after about 10 s and within 60 s,
// and a machine busy enough stretches both; the test's bound only names uploads held for good
// (tests/e2e/heavytests.cmake gives the test as long). They write to /dev/null: 440 MiB
// written through the page cache would only add to the test's time (a quarter of the agent's
// work), not to what it shows. Not a row of the table: while the worker decodes and writes four
// such requests, the others' requests wait for it, as they wait for any long request.
TEST(Budget, UploadsThatStopOneAnotherAreAllAnswered) {
    constexpr int Uploads = 5;
    constexpr std::int32_t Bytes = 110 * 1024 * 1024;
    constexpr int patienceMs = 800000;
    AgentProcess agent;
    ASSERT_TRUE(agent.startConsole()) << agent.output();
    std::vector<std::unique_ptr<WsClient>> clients;
    std::vector<std::int32_t> handles;
    for (int i = 0; i < Uploads; ++i) {
        clients.push_back(std::make_unique<WsClient>());
        WsClientOptions options;
        options.timeoutMs = patienceMs;
        ASSERT_TRUE(clients.back()->connect(agent.port, options)) << clients.back()->lastError();
        std::string failure;
        handles.push_back(openToWrite(*clients.back(), "/dev/null", failure));
        ASSERT_GT(handles.back(), 0) << failure;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto since = [&start] {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count());
    };
    std::vector<std::string> outcomes(Uploads);
    std::vector<int> endedMs(Uploads);
    {
        std::vector<std::thread> uploads;
        for (int i = 0; i < Uploads; ++i)
            uploads.emplace_back([&, i] {
                WsClient& client = *clients[i];
                bool closed = false;
                std::string failure;
                std::int32_t written = -1;
                if (sendLargeWrite(client, handles[i], Bytes, static_cast<char>('a' + i))) {
                    written = writtenOf(client, patienceMs - since(), closed, failure);
                } else {
                    // Closed while sending, or not taken for the client's time-out.
                    failure = "not taken: " + client.lastError();
                    std::string ignored;
                    const WsResult result = client.receive(ignored, 1000);
                    closed = result == WsResult::Closed || result == WsResult::Error;
                }
                endedMs[i] = since();
                if (written == Bytes && endedMs[i] <= patienceMs)
                    outcomes[i] = "answered";
                else if (closed)
                    outcomes[i] = "closed";
                else
                    outcomes[i] =
                        written >= 0 ? "answered " + std::to_string(written) + " bytes" : failure;
            });
        for (std::thread& upload : uploads)
            upload.join();
    }
    std::string told;
    for (int i = 0; i < Uploads; ++i) {
        told += (i ? ", " : "") + outcomes[i] + " after " + std::to_string(endedMs[i]) + " ms";
        EXPECT_EQ(outcomes[i], "answered") << "upload " << i;
    }
    std::cout << "uploads that stop one another: " << told << "\n";
    EXPECT_EQ(probe(agent.port), "") << "after the uploads";
}

// Connections and file handles share the descriptors: the agent starts by raising its soft
// limit to the hard one.
TEST(Descriptors, TheSoftLimitIsRaisedToTheHardOneAtStart) {
    AgentProcess agent;
    agent.descriptorLimit = 256;
    agent.descriptorHardLimit = 4096;
    ASSERT_TRUE(agent.startConsole()) << agent.output();
    const std::string limits =
        testsupport::readFile("/proc/" + std::to_string(agent.processId()) + "/limits");
    std::istringstream lines(limits);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("Max open files", 0) == 0)
            break;
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    long soft = 0, hard = 0;
    fields >> soft >> hard;
    EXPECT_EQ(soft, 4096) << limits;
    EXPECT_EQ(hard, 4096) << limits;
}

// A client may send and leave: what it sent is carried out, in order, and the replies nobody
// waits for any more are neither tried nor reported.
TEST(LeavingClient, ItsWritesHappenInOrder) {
    AgentProcess agent;
    ASSERT_TRUE(agent.startConsole(true)) << agent.output();
    WsClient client;
    ASSERT_TRUE(client.connect(agent.port)) << client.lastError();
    const std::string path = agent.file("written.txt");
    const std::int32_t handle = agenttest::sendForInt(
        client, wireframes::message(FILECREATE).text(path).i32(0).u8(0), FILECREATE);
    ASSERT_GT(handle, 0);
    constexpr int Writes = 1000;
    std::string expected;
    for (int i = 0; i < Writes; ++i) {
        std::string piece = std::to_string(i) + ":" + std::string(1000, 'w') + "\n";
        expected += piece;
        ASSERT_TRUE(
            client.sendBinary(wireframes::message(FILEWRITE).i32(handle).text(piece).bytes()))
            << i << ": " << client.lastError();
    }
    ASSERT_TRUE(client.sendBinary(wireframes::message(FILECLOSE).i32(handle).bytes()));
    // Leaves at once; the close waits only for the agent to close its end.
    EXPECT_TRUE(client.close()) << client.lastError();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string written;
    while (std::chrono::steady_clock::now() < deadline) {
        written = testsupport::readFile(path);
        if (written.size() >= expected.size() &&
            agent.log().find("VX_FILECLOSE") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(written == expected) << written.size() << " of " << expected.size() << " bytes";
    ASSERT_EQ(probe(agent.port), "");
    const std::string out = agent.output();
    EXPECT_EQ(out.find("WebSocket connection not found"), std::string::npos) << out;
    EXPECT_EQ(out.find("WebSocket write"), std::string::npos) << out;
    EXPECT_EQ(agent.log().find("\tSz -"), std::string::npos) << "a failed send was logged";
}

// The agent runs as one ordinary user; a client of another ordinary user is closed as it is
// accepted (no TLS, no HTTP answer), one console and log line says so, and a client of the
// agent's own user is served, from an IPv4 socket or an IPv6 one connected to ::ffff:127.0.0.1.
TEST(PeerUser, AnotherUsersClientIsRefusedAndTheSameUsersIsServed) {
    if (::geteuid() != 0)
        ONDREL_SKIP_UNLESS_REQUIRED()
            << "only root can run the agent and a client as two other users";
    constexpr uid_t otherUser = 65533;
    AgentProcess agent;
    agent.asOrdinaryUser();
    ASSERT_TRUE(agent.startConsole(true)) << agent.output();

    // Both of its clients in one child, one right after the other; whether their refusals
    // came within one refusal interval (5 s) is told by the times around them.
    const auto beforeFirst = std::chrono::steady_clock::now();
    const std::string refused = agenttest::answerAs(otherUser, [&] {
        std::string outcomes;
        for (bool mapped : {false, true}) {
            WsClient client;
            WsClientOptions options;
            options.ipv6Mapped = mapped;
            const bool upgraded = client.connect(agent.port, options);
            outcomes += std::string(mapped ? "IPv6 socket: " : "IPv4 socket: ") +
                        (upgraded ? "upgraded" : "refused") + " " +
                        std::to_string(client.httpStatus()) + "\n";
        }
        return outcomes;
    });
    const auto afterSecond = std::chrono::steady_clock::now();
    EXPECT_EQ(refused, "IPv4 socket: refused 0\nIPv6 socket: refused 0\n");
    const std::string line = "WebSocket peer refused: a process of another user (uid 65533)\n";
    EXPECT_TRUE(agent.waitForOutput(line)) << agent.output();
    EXPECT_TRUE(agent.waitForLog(line)) << agent.log();

    EXPECT_EQ(agenttest::askVersionAs(agent.userId(), agent.port),
              Frame().i32(200).u8(1).text("1.0.23").bytes());
    const std::string mappedVersion = agenttest::answerAs(agent.userId(), [&] {
        WsClient client;
        WsClientOptions options;
        options.ipv6Mapped = true;
        std::string reply;
        if (!client.connect(agent.port, options))
            return "no connection: " + client.lastError();
        return client.exchange(wireframes::action("get-version").bytes(), reply) ? reply
                                                                                 : "no reply";
    });
    EXPECT_EQ(mappedVersion, Frame().i32(200).u8(1).text("1.0.23").bytes());
    // The tests' own process (root) is another user too.
    EXPECT_EQ(agenttest::askVersion(agent.port).rfind("no connection", 0), 0u);
    EXPECT_TRUE(agent.waitForOutput("WebSocket peer refused: a process of another user (uid 0)\n"))
        << agent.output();

    const std::string out = agent.output();
    std::size_t lines = 0;
    for (std::size_t at = out.find("WebSocket peer refused"); at != std::string::npos;
         at = out.find("WebSocket peer refused", at + 1))
        ++lines;
    // One line per refused cause within the refusal interval: one for uid 0, and one for the two
    // clients of uid 65533 when they came within it; held apart longer by a busy machine, they
    // may have had a line each.
    if (afterSecond - beforeFirst < std::chrono::seconds(5))
        EXPECT_EQ(lines, 2u) << "one line per refused cause:\n" << out;
    else
        EXPECT_TRUE(lines == 2u || lines == 3u) << "one line per refused cause and interval:\n"
                                                << out;
}

} // namespace

namespace {

std::size_t occurrences(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

// Any page may open handshakes with its own Origin as fast as its browser lets it: 2,000 of
// them are refused with a few lines, and the user's own client is answered as usual meanwhile:
// between the start and the answer of one of its asks, about as many refusals as there are
// flooders (each of them and the own client take a turn), not a queue of them. Counted in
// refusals, not in milliseconds: on a busy machine one ask takes as long as the machine lets it.
TEST(RefusedOrigins, AFloodCostsTheOwnClientLittleAndTellsInFewLines) {
    AgentProcess agent;
    ASSERT_TRUE(agent.startConsole(true)) << agent.output();
    constexpr int Handshakes = 2000, Flooders = 4;
    std::atomic<int> refused{0}, done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> flood;
    // Joined on every way out of the test, a failed check included.
    struct Joined {
        std::vector<std::thread>& threads;
        std::atomic<bool>& stop;
        ~Joined() {
            stop = true;
            for (std::thread& t : threads)
                if (t.joinable())
                    t.join();
        }
    } joined{flood, stop};
    for (int f = 0; f < Flooders; ++f)
        flood.emplace_back([&] {
            for (int i = 0; i < Handshakes / Flooders && !stop; ++i) {
                WsClient client;
                WsClientOptions options;
                options.origin = "https://evil.example.com";
                if (!client.connect(agent.port, options) && client.httpStatus() == 403)
                    ++refused;
            }
            ++done;
        });
    // The refusals made while each ask of the own client was under way, for the asks made
    // wholly within the flood.
    std::vector<int> refusedDuringAsk;
    int asks = 0;
    std::string failure;
    while ((done < Flooders || asks < 10) && asks <= 2000) {
        const int before = refused;
        if (failure = probe(agent.port); !failure.empty())
            break;
        ++asks;
        if (done == 0)
            refusedDuringAsk.push_back(refused - before);
    }
    ASSERT_EQ(failure, "") << "own client " << asks;
    for (std::thread& t : flood)
        t.join();
    EXPECT_EQ(refused, Handshakes);
    ASSERT_GE(refusedDuringAsk.size(), 3u) << "the own client waited for the flood's end";
    std::sort(refusedDuringAsk.begin(), refusedDuringAsk.end());
    const int median = refusedDuringAsk[refusedDuringAsk.size() / 2];
    EXPECT_LE(median, 8 * Flooders) << refusedDuringAsk.size() << " asks within the flood";
    const std::string out = agent.output();
    const std::size_t lines = occurrences(out, "WebSocket origin refused");
    EXPECT_GE(lines, 1u);
    EXPECT_LT(lines, 100u) << out;
    std::cout << Handshakes << " refused handshakes: " << lines << " lines; own client's median "
              << median << " refusals during one of its " << refusedDuringAsk.size()
              << " asks within the flood\n";
}

// Two allowed origins, one session id: the terminal, with its files and credentials, is the
// first origin's; the second's requests that name it are not carried out and get no reply.
// A new connection of the first origin (a reload) goes on with it.
TEST(TerminalOrigins, AnotherOriginNamingTheSessionReachesNothingOfIt) {
    AgentProcess agent;
    testsupport::writeFile(agent.settingsPath(),
                           "[AGENT]\nALLOWEDORIGINS=https://a.example.com,https://b.example.com\n");
    testsupport::writeFile(agent.file("secret.txt"), "a's secret");
    ASSERT_TRUE(agent.startConsole(true)) << agent.output();
    auto connectAs = [&](WsClient& client, const char* origin) {
        WsClientOptions options;
        options.origin = origin;
        return client.connect(agent.port, options);
    };
    WsClient a, b;
    ASSERT_TRUE(connectAs(a, "https://a.example.com")) << a.lastError();
    ASSERT_TRUE(connectAs(b, "https://b.example.com")) << b.lastError();
    const std::int32_t handle = agenttest::sendForInt(
        a, wireframes::message(FILEOPEN).text(agent.file("secret.txt")).i32(0).text("").u8(0),
        FILEOPEN);
    ASSERT_GT(handle, 0);

    // b names a's session: FILEREAD gets no reply, and the next answer b gets is its own
    // get-version's.
    ASSERT_TRUE(b.sendBinary(wireframes::message(FILEREAD).i32(handle).i32(100).bytes()));
    std::string reply;
    ASSERT_TRUE(b.exchange(wireframes::action("get-version").bytes(), reply)) << b.lastError();
    Reply parsed(reply);
    EXPECT_EQ(parsed.tag(), 1) << "b got an answer to a's handle: " << wireframes::hex(reply);
    EXPECT_EQ(reply.find("a's secret"), std::string::npos);
    EXPECT_TRUE(agent.waitForOutput("WebSocket request refused: session S1 thread T1 belongs to "
                                    "another origin than https://b.example.com\n"))
        << agent.output();
    // A local program naming it is refused the same way.
    WsClient local;
    ASSERT_TRUE(local.connect(agent.port)) << local.lastError();
    ASSERT_TRUE(local.sendBinary(wireframes::message(FILEREAD).i32(handle).i32(100).bytes()));
    ASSERT_TRUE(local.exchange(wireframes::action("get-version").bytes(), reply));
    EXPECT_EQ(Reply(reply).tag(), 1);

    // A reload of a: its terminal, its handle.
    a.disconnect();
    WsClient reloaded;
    ASSERT_TRUE(connectAs(reloaded, "https://a.example.com")) << reloaded.lastError();
    wireframes::Reply read = agenttest::sendMessage(
        reloaded, wireframes::message(FILEREAD).i32(handle).i32(100), FILEREAD);
    EXPECT_EQ(read.i32(), 10);
    // b's own session is b's.
    EXPECT_GT(agenttest::sendForInt(b,
                                    wireframes::message(FILEOPEN, 1, "S2")
                                        .text(agent.file("secret.txt"))
                                        .i32(0)
                                        .text("")
                                        .u8(0),
                                    FILEOPEN),
              0);
}

} // namespace
