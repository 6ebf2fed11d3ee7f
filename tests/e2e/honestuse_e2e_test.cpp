// Honest clients against the real binary, nobody hostile: several connections read files of
// hundreds of MiB at once, or many upload at once, and read their replies as fast as they come.
// The budget may make them wait, never lose anything: every reply arrives whole with the right
// bytes, a get-version sent right behind each request is answered behind it, and every
// connection is still open and answering afterwards.
#include "agentprocess.h"
#include "testsupport.h"
#include "wireframes.h"
#include "wireids.h"
#include "wsclient.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using agenttest::AgentProcess;
using testsupport::WsClient;
using testsupport::WsClientOptions;
using testsupport::WsResult;
using wireframes::Reply;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool underSanitizer = true;
#else
constexpr bool underSanitizer = false;
#endif

constexpr long long MiB = 1024 * 1024;
// The agent's budget (512 MiB) as built.
constexpr long long budgetLimit = 512 * MiB;

const std::string originA = "https://a.example.com";
const std::string originB = "https://b.example.com";

// The connections of one owner: a web page's origin, or "" for a local program.
struct Party {
    std::string origin;
    int connections;
};

enum class Load {
    // Each connection opens the row's file and reads it whole with one FILEREAD.
    ReadsWholeFile,
    // Each connection sends one whole FILEWRITE of the row's size to /dev/null, through one
    // file handle of a session all of them name.
    WritesWholeMessage,
};

// A row at its full size; `scale` above 1 runs it against a budget that many times smaller
// (PLEXA_BUDGETLIMIT), every size of the row divided alike: the same row, cheaper.
struct HonestUseCase {
    const char* what;
    std::vector<Party> parties;
    Load load;
    long long bytes; // of each connection's reply or upload, at full size
    int scale;
};

// The sanitizer build (make test-sanitize) runs every row at an eighth. At full size there the
// three full rows took 80 s instead of 14 s (on eight cores), under the heavy tests' lock, with
// the agent at 2.1 GiB beside the test's own 1.8 GiB: too much of CI's two cores, which the rest
// of that suite shares. What only full size reaches (a connection with more than 64 MiB of
// replies unsent, whose next requests wait) the plain build's run covers.
int scaleOf(const HonestUseCase& c) {
    return underSanitizer ? std::max(c.scale, 8) : c.scale;
}

// The longest any one call of a client may wait (the whole of a reply's arrival included): only
// an answer held for good misses it, never one the budget makes wait for a while, nor one that
// waits out the agent's own stall (10 s). Shorter than ctest's bound of the row (300 s, 900 s
// for the rows at full size), so that a row held for good tells which connection and how.
int heldForGoodMs(int scale) {
    return scale > 1 ? 2 * 60 * 1000 : 5 * 60 * 1000;
}

// The file's 64-bit word at byte offset `at` (a multiple of 8): derived from the offset, so a
// piece out of place or repeated is told as well as a wrong byte, and checked without a copy.
std::uint64_t patternWord(std::uint64_t at) {
    std::uint64_t x = (at / 8 + 1) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 31;
    return x * 0xBF58476D1CE4E5B9ull;
}

// Writes `bytes` of the pattern into the file: every block written, none left sparse.
bool writePatternFile(const std::string& path, long long bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::vector<std::uint64_t> block(MiB / 8);
    bool ok = true;
    for (long long at = 0; ok && at < bytes; at += MiB) {
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = patternWord(static_cast<std::uint64_t>(at) + 8 * i);
        const std::size_t size = static_cast<std::size_t>(std::min(MiB, bytes - at));
        ok = ::write(fd, block.data(), size) == static_cast<ssize_t>(size);
    }
    return ::close(fd) == 0 && ok;
}

// Where the bytes first differ from the pattern's, -1 when they are all its.
long long firstWrongByte(std::string_view bytes) {
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        const std::uint64_t expected = patternWord(at);
        if (std::memcmp(bytes.data() + at, &expected, 8) != 0)
            break;
    }
    if (at < bytes.size()) {
        const std::uint64_t expected = patternWord(at);
        const std::size_t size = std::min<std::size_t>(8, bytes.size() - at);
        const char* want = reinterpret_cast<const char*>(&expected);
        for (std::size_t i = 0; i < size; ++i)
            if (bytes[at + i] != want[i])
                return static_cast<long long>(at + i);
    }
    return -1;
}

long long freeDiskBytes(const std::string& folder) {
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0)
        return -1;
    return static_cast<long long>(disk.f_bavail) * static_cast<long long>(disk.f_frsize);
}

int msSince(std::chrono::steady_clock::time_point start) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count());
}

// One connection of a party with what it was given: its client, the session it names, and
// what it told at the end ("" when all went well).
struct Connection {
    std::string origin;
    std::string session;
    WsClient client;
    std::int32_t handle = 0;
    std::string failure;
    int tookMs = 0;
};

// The reply to a get-version on the connection: "" when it was one.
std::string versionAnswered(WsClient& client) {
    std::string reply;
    const WsResult result = client.receive(reply);
    if (result == WsResult::Closed)
        return "the connection was closed";
    if (result != WsResult::Ok)
        return "no reply to get-version: " + client.lastError();
    const Reply parsed(reply);
    if (parsed.status() != 200 || parsed.tag() != 1)
        return "get-version answered " + wireframes::hex(reply.substr(0, 64));
    return "";
}

// The message reply to `id` of the connection, checked to its head (status 200, tag 2, handle
// 1); "" in failure when it was.
std::optional<Reply> messageReply(WsClient& client, std::uint16_t id, std::string& failure) {
    std::string reply;
    const WsResult result = client.receive(reply);
    if (result != WsResult::Ok) {
        failure = result == WsResult::Closed ? "the connection was closed"
                                             : "no reply: " + client.lastError();
        return std::nullopt;
    }
    Reply parsed(std::move(reply));
    if (parsed.status() != 200 || parsed.tag() != 2 || parsed.handle() != 1 || parsed.id() != id) {
        failure = "a wrong reply: " + wireframes::hex(parsed.bytes().substr(0, 64));
        return std::nullopt;
    }
    return parsed;
}

// One connection's FILEREAD of the whole file, a get-version right behind it: "" when the
// reply held every byte of the file, in order, and the get-version was answered after it.
std::string readWhole(Connection& c, std::int32_t bytes) {
    const std::string request =
        WsClient::frame(WsClient::Binary,
                        wireframes::message(FILEREAD, 1, c.session).i32(c.handle).i32(bytes),
                        true) +
        WsClient::frame(WsClient::Binary, wireframes::action("get-version", c.session), true);
    if (!c.client.sendRaw(request))
        return "FILEREAD not sent: " + c.client.lastError();
    std::string failure;
    std::optional<Reply> read = messageReply(c.client, FILEREAD, failure);
    if (!read)
        return "FILEREAD: " + failure;
    const std::int32_t count = read->i32();
    const std::uint32_t length = read->u32();
    if (count != bytes || length != static_cast<std::uint32_t>(bytes) ||
        read->remaining() != static_cast<std::size_t>(bytes))
        return "FILEREAD answered " + std::to_string(count) + " bytes, a buffer of " +
               std::to_string(length) + " and a reply of " + std::to_string(read->size());
    const long long wrong =
        firstWrongByte(std::string_view(read->bytes()).substr(read->size() - read->remaining()));
    if (wrong >= 0)
        return "the reply's byte " + std::to_string(wrong) + " is not the file's";
    if (std::string version = versionAnswered(c.client); !version.empty())
        return "behind the FILEREAD: " + version;
    return "";
}

// One connection's FILEWRITE, a get-version right behind it: "" when the whole message was
// written and the get-version answered after it.
std::string writeWhole(Connection& c, const std::string& request, std::int32_t bytes) {
    if (!c.client.sendBinary(request) ||
        !c.client.sendBinary(wireframes::action("get-version", c.session)))
        return "FILEWRITE not sent: " + c.client.lastError();
    std::string failure;
    std::optional<Reply> written = messageReply(c.client, FILEWRITE, failure);
    if (!written)
        return "FILEWRITE: " + failure;
    if (const std::int32_t count = written->i32(); count != bytes || !written->complete())
        return "FILEWRITE answered " + std::to_string(count) + " bytes written";
    if (std::string version = versionAnswered(c.client); !version.empty())
        return "behind the FILEWRITE: " + version;
    return "";
}

// A handle of the file opened on the connection (mode 0: to read, 1: to write); 0 when none
// was given.
std::int32_t openFile(Connection& c, const std::string& path, std::int32_t mode) {
    std::string reply;
    if (!c.client.exchange(
            wireframes::message(FILEOPEN, 1, c.session).text(path).i32(mode).text("").u8(0).bytes(),
            reply))
        return 0;
    Reply opened(reply);
    return opened.id() == FILEOPEN ? opened.i32() : 0;
}

class HonestUse : public ::testing::TestWithParam<HonestUseCase> {};

TEST_P(HonestUse, EveryReplyArrivesWholeAndEveryConnectionStaysOpen) {
    const HonestUseCase& c = GetParam();
    const int scale = scaleOf(c);
    const std::int32_t bytes = static_cast<std::int32_t>(c.bytes / scale);
    AgentProcess agent;
    testsupport::writeFile(agent.settingsPath(),
                           "[AGENT]\nALLOWEDORIGINS=" + originA + "," + originB + "\n");
    const std::string file = agent.file("whole.bin");
    if (c.load == Load::ReadsWholeFile) {
        const long long room = freeDiskBytes(agent.folder());
        ASSERT_GT(room, bytes + 256 * MiB)
            << "the disk has " << room << " bytes free, the row's file takes " << bytes;
        const auto writing = std::chrono::steady_clock::now();
        ASSERT_TRUE(writePatternFile(file, bytes)) << std::strerror(errno);
        std::cout << "the file of " << bytes << " bytes written in " << msSince(writing) << " ms\n";
    }
    {
        // Only the agent's start sees it.
        std::optional<testsupport::ScopedEnv> budget;
        if (scale > 1)
            budget.emplace("PLEXA_BUDGETLIMIT", std::to_string(budgetLimit / scale));
        ASSERT_TRUE(agent.startConsole()) << agent.output();
    }
    const pid_t pid = agent.processId();
    const long startKiB = testsupport::processStatusKiB(pid, "VmRSS");

    std::vector<std::unique_ptr<Connection>> connections;
    for (std::size_t p = 0; p < c.parties.size(); ++p)
        for (int i = 0; i < c.parties[p].connections; ++i) {
            auto one = std::make_unique<Connection>();
            one->origin = c.parties[p].origin;
            // Writers share one session, and its file; readers each have their own.
            one->session = c.load == Load::WritesWholeMessage
                               ? "W"
                               : "P" + std::to_string(p) + "C" + std::to_string(i);
            WsClientOptions options;
            options.origin = one->origin;
            options.timeoutMs = heldForGoodMs(scale);
            options.maxMessageSize = static_cast<std::size_t>(bytes) + MiB;
            ASSERT_TRUE(one->client.connect(agent.port, options))
                << c.what << ": connection " << connections.size() << ": "
                << one->client.lastError();
            connections.push_back(std::move(one));
        }
    std::string writeRequest;
    if (c.load == Load::ReadsWholeFile) {
        for (auto& one : connections) {
            one->handle = openFile(*one, file, 0);
            ASSERT_GT(one->handle, 0) << c.what << ": FILEOPEN on session " << one->session;
        }
    } else {
        const std::int32_t handle = openFile(*connections.front(), "/dev/null", 1);
        ASSERT_GT(handle, 0) << c.what << ": FILEOPEN of /dev/null";
        writeRequest = wireframes::message(FILEWRITE, 1, "W")
                           .i32(handle)
                           .text(std::string(static_cast<std::size_t>(bytes), 'w'))
                           .bytes();
    }

    // Every request goes out at once, each from a thread of its own that then reads its replies.
    std::promise<void> go;
    const std::shared_future<void> gate = go.get_future().share();
    std::chrono::steady_clock::time_point start;
    {
        std::vector<std::thread> clients;
        for (auto& one : connections)
            clients.emplace_back([&, mine = one.get()] {
                gate.wait();
                mine->failure = writeRequest.empty() ? readWhole(*mine, bytes)
                                                     : writeWhole(*mine, writeRequest, bytes);
                mine->tookMs = msSince(start);
            });
        start = std::chrono::steady_clock::now();
        go.set_value();
        for (std::thread& client : clients)
            client.join();
    }
    const int tookMs = msSince(start);
    const long answeredKiB = testsupport::processStatusKiB(pid, "VmRSS");
    const long peakKiB = testsupport::processStatusKiB(pid, "VmHWM");

    for (std::size_t i = 0; i < connections.size(); ++i) {
        Connection& one = *connections[i];
        EXPECT_EQ(one.failure, "")
            << c.what << ": connection " << i << " of origin \"" << one.origin << "\"";
    }
    // Afterwards each is still open and answers.
    for (std::size_t i = 0; i < connections.size(); ++i) {
        Connection& one = *connections[i];
        if (!one.failure.empty())
            continue;
        std::string reply;
        EXPECT_TRUE(
            one.client.exchange(wireframes::action("get-version", one.session).bytes(), reply) &&
            Reply(reply).tag() == 1)
            << c.what << ": connection " << i << " afterwards: " << one.client.lastError();
    }

    std::ostringstream times;
    if (connections.size() <= 8)
        for (const auto& one : connections)
            times << " " << one->tookMs;
    else {
        std::vector<int> all;
        for (const auto& one : connections)
            all.push_back(one->tookMs);
        std::sort(all.begin(), all.end());
        times << " first " << all.front() << ", median " << all[all.size() / 2] << ", last "
              << all.back();
    }
    std::cout << c.what << (scale > 1 ? " (scaled 1/" + std::to_string(scale) + ")" : "") << ": "
              << connections.size() << " x " << bytes << " bytes answered within " << tookMs
              << " ms (each, ms:" << times.str() << "); the agent resident " << startKiB
              << " KiB at start, " << answeredKiB << " KiB once answered, at most " << peakKiB
              << " KiB; the test process at most "
              << testsupport::processStatusKiB(::getpid(), "VmHWM") << " KiB\n";
    // Sane, not tight: a reply is copied on its way out, so the agent holds a few times what is
    // in flight at its peak; far past that it holds memory for something else. (Not in the
    // sanitizer build: its quarantine keeps what is freed.)
    const long inFlightKiB = static_cast<long>(connections.size()) * (bytes / 1024);
    if (!underSanitizer) {
        EXPECT_LT(peakKiB, 4 * inFlightKiB + 256 * 1024) << c.what;
    }
    if (HasFailure())
        std::cout << "the agent's console:\n" << agent.output() << "\n";
}

// The rows scaled by 8 are the same rows at an eighth of every size, the budget's included.
// Rows 0 and 3 (3 x 250 MiB, 600 MiB) are about the real bounds. Row 6 stays whole too: its
// burst of 600 MiB crosses the real budget in messages of their real size, past the bounds that
// do not scale (the connections' receive buffers of 1 MiB would hold a whole message of an
// eighth), and costs seconds. The rows at full size are named by their places in
// tests/e2e/heavytests.cmake: keep it in step when rows move.
INSTANTIATE_TEST_SUITE_P(
    Table, HonestUse,
    ::testing::Values(
        HonestUseCase{"one origin, 3 connections each reading 250 MiB at once",
                      {{originA, 3}},
                      Load::ReadsWholeFile,
                      250 * MiB,
                      1},
        HonestUseCase{"one origin, 4 connections each reading 200 MiB at once",
                      {{originA, 4}},
                      Load::ReadsWholeFile,
                      200 * MiB,
                      8},
        HonestUseCase{"one origin, 2 connections each reading 300 MiB at once",
                      {{originA, 2}},
                      Load::ReadsWholeFile,
                      300 * MiB,
                      8},
        HonestUseCase{
            "one connection reading 600 MiB", {{originA, 1}}, Load::ReadsWholeFile, 600 * MiB, 1},
        HonestUseCase{"origins a and b, 2 connections each, each reading 200 MiB at once",
                      {{originA, 2}, {originB, 2}},
                      Load::ReadsWholeFile,
                      200 * MiB,
                      8},
        HonestUseCase{"a local program, 3 connections each reading 250 MiB at once",
                      {{"", 3}},
                      Load::ReadsWholeFile,
                      250 * MiB,
                      8},
        HonestUseCase{"one origin, 200 connections each writing one whole 3 MiB at once",
                      {{originA, 200}},
                      Load::WritesWholeMessage,
                      3 * MiB,
                      1}));

} // namespace
