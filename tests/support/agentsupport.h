// Helpers of the agent's tests that run the agent in this process or talk to a running one.
#pragma once

#include "testsupport.h"
#include "utils/path.h"
#include "wireframes.h"
#include "wsclient.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace agenttest {

// The worker takes its certificate from beside the running executable. Test processes that
// get here at once share the lock, so that none writes a mismatched pair.
inline bool certificateBesideExecutable() {
    const std::string dir = utils::path::executableDir();
    int lock =
        ::open((dir + ".ondrel-test-certificate.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
        return false;
    bool ok = (std::filesystem::exists(dir + "plexa_certificate.crt") &&
               std::filesystem::exists(dir + "plexa_certificate_key.pem")) ||
              testsupport::makeThrowawayCertificate(dir);
    // The worker starts only with a key that is its user's alone (a pair left by an older
    // build may be open to others).
    std::error_code ec;
    if (ok)
        std::filesystem::permissions(dir + "plexa_certificate_key.pem",
                                     std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write,
                                     ec);
    ::close(lock);
    return ok;
}

// The agent's version over the wire, or what went wrong.
inline std::string askVersion(int port) {
    testsupport::WsClient client;
    if (!client.connect(port))
        return "no connection: " + client.lastError();
    std::string reply;
    if (!client.exchange(wireframes::action("get-version").bytes(), reply))
        return "no reply";
    return reply;
}

// What body answers, run in a child process as the user id uid (with the group of the same
// number): a client of another user than the tests. Needs root unless uid is this user's.
inline std::string answerAs(uid_t uid, const std::function<std::string()>& body) {
    if (uid == ::geteuid())
        return body();
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child < 0)
        return "no child";
    if (child == 0) {
        std::string answer =
            ::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0
                ? body()
                : "could not become uid " + std::to_string(uid);
        for (std::size_t at = 0; at < answer.size();) {
            const ssize_t n = ::write(out[1], answer.data() + at, answer.size() - at);
            if (n <= 0)
                break;
            at += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    std::string answer;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(out[0], chunk, sizeof chunk)) > 0)
        answer.append(chunk, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return answer;
}

// askVersion by a client of the user id uid, for an agent that runs as another user than the
// tests.
inline std::string askVersionAs(uid_t uid, int port) {
    return answerAs(uid, [port] { return askVersion(port); });
}

// Sends a message request and checks the reply's head: status 200, tag 2, handle 1 and the
// request's id. The reply comes back positioned at its first field.
inline wireframes::Reply sendMessage(testsupport::WsClient& client,
                                     const wireframes::Frame& request, std::uint16_t id) {
    std::string reply;
    EXPECT_TRUE(client.exchange(request.bytes(), reply))
        << "no reply to " << wireframes::hex(request);
    wireframes::Reply parsed(reply);
    EXPECT_EQ(parsed.status(), 200);
    EXPECT_EQ(parsed.tag(), 2);
    EXPECT_EQ(parsed.handle(), 1);
    EXPECT_EQ(parsed.id(), id);
    return parsed;
}

// A request whose reply carries one field: the field's value, the reply checked to hold
// nothing else.
inline std::int32_t sendForInt(testsupport::WsClient& client, const wireframes::Frame& request,
                               std::uint16_t id) {
    wireframes::Reply reply = sendMessage(client, request, id);
    const std::int32_t value = reply.i32();
    EXPECT_TRUE(reply.complete()) << wireframes::hex(reply.bytes());
    return value;
}
inline bool sendForBool(testsupport::WsClient& client, const wireframes::Frame& request,
                        std::uint16_t id) {
    wireframes::Reply reply = sendMessage(client, request, id);
    const bool value = reply.u8() != 0;
    EXPECT_TRUE(reply.complete()) << wireframes::hex(reply.bytes());
    return value;
}
inline std::string sendForText(testsupport::WsClient& client, const wireframes::Frame& request,
                               std::uint16_t id) {
    wireframes::Reply reply = sendMessage(client, request, id);
    std::string text = reply.text();
    EXPECT_TRUE(reply.complete()) << wireframes::hex(reply.bytes());
    return text;
}

// A reply's text list (a count, then each text).
inline std::vector<std::string> readTexts(wireframes::Reply& reply) {
    std::vector<std::string> texts;
    const std::int32_t count = reply.i32();
    for (std::int32_t i = 0; i < count && !reply.overrun(); ++i)
        texts.push_back(reply.text());
    return texts;
}

// EXECINCLIENT of the function over the input blocks (each sent with exactly its bytes).
inline wireframes::Frame execInClientRequest(int code, const std::vector<std::string>& blocks) {
    wireframes::Frame request = wireframes::message(0x8155).i32(code);
    request.u32(static_cast<std::uint32_t>(blocks.size()));
    for (const std::string& block : blocks)
        request.text(block);
    return request;
}

// Sends a request the worker drops (it raises), then ISRMT64: the first reply to arrive is
// ISRMT64's, so the first request got none and the agent went on.
inline void expectNoReplyButTheNextIsAnswered(testsupport::WsClient& client,
                                              const wireframes::Frame& request) {
    constexpr std::uint16_t isRmt64 = 0xA208;
    ASSERT_TRUE(client.sendBinary(request.bytes()));
    EXPECT_TRUE(sendForBool(client, wireframes::message(isRmt64), isRmt64));
}

// Each piece occurs in the text after the one before it.
inline ::testing::AssertionResult inOrder(const std::string& text,
                                          const std::vector<std::string>& pieces) {
    std::size_t at = 0;
    for (const std::string& piece : pieces) {
        std::size_t found = text.find(piece, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "missing (in order) \"" << piece << "\" in:\n"
                                                 << text;
        at = found + piece.size();
    }
    return ::testing::AssertionSuccess();
}

// The paths of the print jobs' spool files in the folder.
inline std::vector<std::string> spoolFilesIn(const std::string& folder) {
    std::vector<std::string> paths;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name).rfind("qz_print_", 0) == 0)
                paths.push_back(folder + "/" + e->d_name);
        ::closedir(d);
    }
    return paths;
}

} // namespace agenttest
