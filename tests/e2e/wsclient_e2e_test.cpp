// The WebSocket client pointed at the agent's own endpoint: the agent is no application
// server, so the client never reports a connection, gives up within its budget, and the agent
// goes on serving.
#include "agentprocess.h"
#include "agentsupport.h"
#include "tws.h"
#include "wireframes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

const std::string versionReply = wireframes::Frame().i32(200).u8(1).text("1.0.23").bytes();

TEST(WsClientAgainstTheAgent, FindsNoApplicationServerAndTheAgentGoesOn) {
    agenttest::AgentProcess agent;
    ASSERT_TRUE(agent.startConsole());
    constexpr int Budget = 3;
    struct Case {
        const char* name;
        const char* method;
        bool trustAgent; // the agent's own certificate as the client's CA
    };
    const Case cases[] = {
        {"WebSocket, agent trusted", "", true},
        {"GET, agent trusted", "GET", true},
        {"WebSocket, agent not trusted", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tWS ws;
        if (c.trustAgent)
            ws.clientCAFile = agent.file("plexa_certificate.crt").c_str();
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ws.Connect("127.0.0.1", agent.port, Budget, true, c.method, false), -51);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, Budget + 2.0);
        EXPECT_EQ(ws.pollThread, nullptr);
        EXPECT_EQ(agenttest::askVersion(agent.port), versionReply);
    }
}

} // namespace
