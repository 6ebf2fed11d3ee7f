// Helpers of the agent's tests that run the agent in this process or talk to a running one.
#pragma once

#include "testsupport.h"
#include "utils/path.h"
#include "wireframes.h"
#include "wsclient.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <unistd.h>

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

} // namespace agenttest
