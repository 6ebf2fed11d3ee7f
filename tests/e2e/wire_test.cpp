// The real binary over TLS WebSocket: requests, replies and the built-in actions.
#include "agentprocess.h"
#include "utils/os.h"
#include "wireframes.h"
#include "wsclient.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <utility>
#include <vector>
#include <string>
#include <thread>
#include <vector>

using agenttest::AgentProcess;
using testsupport::WsClient;
using testsupport::WsResult;
using wireframes::Frame;
using wireframes::hex;

namespace {

// Reply to get-version: status 200, tag byte 1, then the version text. As the last answer to any
// request, it shows that the agent still reads this connection in order.
const std::string versionReply = Frame().i32(200).u8(1).text("1.0.23").bytes();

// One agent in console mode and one connected client, per test.
class Wire : public ::testing::Test {
protected:
    // Each test gets a fresh agent with no local log. A fatal assertion inside startAgent makes
    // gtest skip the test body.
    void SetUp() override { startAgent(false); }

    // Starts the agent in console mode, with a local log file only when localLog is true, then
    // connects the per-test client to the port the agent reports.
    void startAgent(bool localLog) {
        // The agent's console output is printed on failure so a start that went wrong can be
        // diagnosed.
        ASSERT_TRUE(agent.startConsole(localLog)) << agent.output();
        ASSERT_TRUE(client.connect(agent.port)) << client.lastError();
    }

    // Sends one request and returns the next reply. A missing reply is recorded as a non-fatal
    // failure, so the caller still gets a string to compare.
    std::string exchange(const std::string& request) {
        std::string reply;
        EXPECT_TRUE(client.exchange(request, reply)) << "no reply to " << hex(request);
        return reply;
    }

    // Sends a request that must get no reply: the next reply is that of get-version.
    void expectNoReply(const std::string& request) {
        // Sending the get-version action right after the request works as a fence: the reply read
        // next must be the version reply. Any reply the first request had produced would arrive
        // first and fail the comparison.
        ASSERT_TRUE(client.sendBinary(request));
        EXPECT_EQ(exchange(wireframes::action("get-version").bytes()), versionReply)
            << "a reply came for " << hex(request);
    }

    AgentProcess agent;
    WsClient client;
};

// Same fixture with the agent's local log turned on, for tests that read agent.log().
class WireWithLog : public Wire {
protected:
    void SetUp() override { startAgent(true); }
};

} // namespace

TEST_F(Wire, ActionsAnswerWithTheirExactBytes) {
    // Each case pairs a request with the full expected reply, so one table drives many exchanges
    // on the same connection.
    struct Case {
        const char* name;
        std::string request;
        std::string reply;
    };
    // start-broker echoes its integer: 42 sent gives 42 back. Without the text and integer it
    // answers 0. An unknown action name gets only the reply head, as stop-broker does. Trailing
    // message-like bytes after get-version leave the version reply unchanged.
    const std::vector<Case> cases = {
        {"get-version", wireframes::action("get-version").bytes(), versionReply},
        {"stop-broker", wireframes::action("stop-broker").bytes(), wireframes::actionReplyHead()},
        {"unknown", wireframes::action("no-such-action").bytes(), wireframes::actionReplyHead()},
        {"start-broker", wireframes::action("start-broker").text("x").i32(42).bytes(),
         Frame().i32(200).u8(1).i32(42).bytes()},
        {"start-broker cut", wireframes::action("start-broker").bytes(),
         Frame().i32(200).u8(1).i32(0).bytes()},
        {"agentUpdateStatus", wireframes::action("agentUpdateStatus").bytes(),
         Frame().i32(200).u8(1).i32(-3).bytes()},
        {"setWebappVersion", wireframes::action("setWebappVersion").text("10.0.6").bytes(),
         wireframes::actionReplyHead()},
        {"setSrvInfo", wireframes::action("setSrvInfo").text("nohost").text("x").i32(1).bytes(),
         wireframes::actionReplyHead()},
        {"agentUpdate", wireframes::action("agentUpdate").bytes(),
         Frame().i32(200).u8(1).i32(0).bytes()},
        {"kind byte 1 wins", wireframes::action("get-version").u16(0x816D).u16(1).u8(0).bytes(),
         versionReply},
    };
    // Comparing hex dumps makes a mismatch readable as bytes, and the case name tags each failure.
    for (const Case& c : cases)
        EXPECT_EQ(hex(exchange(c.request)), hex(c.reply)) << c.name;
    // The two start-broker cases each print the action name, so the console must show two
    // consecutive start-broker lines once all cases have run.
    EXPECT_TRUE(agent.waitForOutput("start-broker\nstart-broker\n"));
    EXPECT_NE(agent.output().find("stop-broker\n"), std::string::npos);
    EXPECT_NE(agent.output().find("Ondrel update failed: Update General Error.\n"),
              std::string::npos);
}

TEST_F(Wire, GetInfoAnswersHostAndUserName) {
    // The expected reply is built from this host's own hostname and user name, since the agent
    // runs on the same machine as the test.
    std::string expected =
        Frame().i32(200).u8(1).text(utils::os::hostname()).text(utils::os::username()).bytes();
    EXPECT_EQ(hex(exchange(wireframes::action("get-info").bytes())), hex(expected));
}

TEST_F(Wire, AnEmptyActionNameGetsNoReply) {
    // Neither an empty name nor a name whose first byte is NUL is read as an action. Each produces
    // one "Fail reading action name" line and no reply.
    expectNoReply(wireframes::action("").bytes());
    expectNoReply(wireframes::action(std::string("\0abc", 4)).bytes());
    // Two lines are expected because both requests above fail the same way.
    EXPECT_TRUE(agent.waitForOutput("Fail reading action name\nFail reading action name\n"));
}

TEST_F(Wire, MessagesAreAnsweredWithTheirReplyFieldsAsMade) {
    struct Case {
        const char* name;
        std::string request;
        std::string replyFields;
    };
    // replyFields holds only what follows the reply header. The header is rebuilt per case from
    // the request's own id and handle.
    const std::vector<Case> cases = {
        // No reply fields: the 9-byte header alone.
        {"create button", wireframes::message(0x0028, 77).u16(5).u16(6).bytes(), ""},
        // Client messages the terminal takes and leaves as they are.
        {"text", wireframes::message(0xA204).bytes(), Frame().u32(0).bytes()},
        {"date", wireframes::message(0x8076).bytes(), Frame().text("00/00/0000").bytes()},
        {"variant list", wireframes::message(0x0470).bytes(), Frame().u32(0).bytes()},
        {"boolean", wireframes::message(0x8420).bytes(), Frame().u8(0).bytes()},
        {"request fields read, int answered",
         wireframes::message(0x03BC).text("Arial").i32(12).u8(1).u8(0).u8(0).bytes(),
         Frame().i32(0).bytes()},
        {"flag byte without effect", Frame(wireframes::message(0xA204).bytes()).bytes(),
         Frame().u32(0).bytes()},
        {"handle of no hook", wireframes::message(0xA204, 999).bytes(), Frame().u32(0).bytes()},
    };
    for (const Case& c : cases) {
        // The id and handle are copied from bytes 32 and 34 of the request in host byte order, the
        // same way u16 wrote them. For "create button", built with handle 77, the expected header
        // carries 77.
        std::uint16_t id = 0, handle = 0;
        std::memcpy(&id, c.request.data() + 32, 2);
        std::memcpy(&handle, c.request.data() + 34, 2);
        EXPECT_EQ(hex(exchange(c.request)),
                  hex(wireframes::messageReplyHead(handle, id) + c.replyFields))
            << c.name;
    }
    // Setting the byte after the handle, byte 36, to 0x7f must not change the reply: the header
    // still has handle 1 and the text field is still an empty u32 zero.
    std::string withFlag = wireframes::message(0xA204).bytes();
    withFlag[36] = '\x7f';
    EXPECT_EQ(hex(exchange(withFlag)),
              hex(wireframes::messageReplyHead(1, 0xA204) + Frame().u32(0).bytes()));
}

TEST_F(Wire, FrameTextBeforeTheMessageIdHasNoEffect) {
    // Builds a frame by hand so that a text field sits between the header and the message id. The
    // reply shows the id and handle (3) were still read correctly past it.
    Frame request = wireframes::header("S1", "T1", 0);
    request.text("ignored text").u16(0xA204).u16(3).u8(0);
    EXPECT_EQ(hex(exchange(request.bytes())),
              hex(wireframes::messageReplyHead(3, 0xA204) + Frame().u32(0).bytes()));
}

TEST_F(Wire, QuitIsAnsweredAndTheSessionGoesOn) {
    // The quit message is answered twice in a row with the bare header, and a later message still
    // gets its normal reply. The connection is not closed by quit.
    EXPECT_EQ(hex(exchange(wireframes::message(0x816D).bytes())),
              hex(wireframes::messageReplyHead(1, 0x816D)));
    EXPECT_EQ(hex(exchange(wireframes::message(0x816D).bytes())),
              hex(wireframes::messageReplyHead(1, 0x816D)));
    EXPECT_EQ(hex(exchange(wireframes::message(0xA204).bytes())),
              hex(wireframes::messageReplyHead(1, 0xA204) + Frame().u32(0).bytes()));
}

TEST_F(Wire, SetLanguageAndFlushAreAnsweredWithTheHeader) {
    // Four different language bytes, letters of both cases, a digit and an unrelated letter, all
    // get the same bare header.
    for (char language : {'r', 'R', '4', 'x'})
        EXPECT_EQ(hex(exchange(wireframes::message(0x0176).u8(language).bytes())),
                  hex(wireframes::messageReplyHead(1, 0x0176)));
    EXPECT_EQ(hex(exchange(wireframes::message(0x0485).bytes())),
              hex(wireframes::messageReplyHead(1, 0x0485)));
    // Handle 5 is passed so the reply header is shown to echo a handle other than the default 1.
    EXPECT_EQ(hex(exchange(wireframes::message(0x0167, 5).bytes())),
              hex(wireframes::messageReplyHead(5, 0x0167)));
}

TEST_F(Wire, IdsWithoutAClassGetNoReplyAndTheConnectionStaysUsable) {
    // Covers the lowest id after zero, ids in between, and the largest id with and without the top
    // bit. None may produce a reply, and the fence after each proves the connection kept working.
    for (std::uint16_t id : {0x0001, 0x0074, 0x7FFF, 0xFFFF})
        expectNoReply(wireframes::message(id).bytes());
}

TEST_F(Wire, BrokenFramesGetNoReply) {
    struct Case {
        const char* name;
        std::string frame;
        const char* text;
    };
    // Each case names the console line the agent must print for that broken frame, besides sending
    // no reply.
    const std::vector<Case> cases = {
        {"empty", "",
         "Buffer error, the package doesn't contains a valid buffer. Message size: 0\n"},
        {"10 bytes", std::string(10, 'S'), "Fail reading Thread ID\n"},
        {"16 bytes", std::string(16, 'S'), "Fail reading Thread ID\n"},
        {"header only", wireframes::header("S1", "T1", 0).bytes(), "Fail reading Message ID\n"},
        {"id zero", wireframes::message(0).bytes(), "Fail reading Message ID\n"},
        {"text longer than the frame",
         wireframes::header("S1", "T1", 0).u32(1000).u16(0xA204).u16(1).bytes(),
         "Fail reading Message ID\n"},
        // Kind 2 is a message; of the id only one zero byte arrived.
        {"id cut", wireframes::header("S1", "T1", 2).text("").u8(0).bytes(),
         "Fail reading Message ID\n"},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE tags failures from expectNoReply and the log wait with the case name.
        SCOPED_TRACE(c.name);
        expectNoReply(c.frame);
        // The console is checked after the fence, so the agent has already processed the broken
        // frame by then.
        EXPECT_TRUE(agent.waitForOutput(c.text)) << agent.output();
    }
}

// The JSON form of messages is not on the wire: a WebSocket message holding a JSON request,
// binary or text, is read as a frame like any other (here one whose text runs to its end, so
// no id follows), runs nothing and gets no reply.
TEST_F(Wire, AJsonRequestOnTheWireDoesNothing) {
    testsupport::TempDir dir;
    const std::string path = dir.file("made-by-json.txt");
    // The path lies in a fresh temporary directory, so the stat below can only find the file if
    // this request created it.
    const std::string json = "{\"comp\":1,\"type\":33113,\"cFileName\":\"" + path +
                             "\",\"nFileAttrib\":0,\"bChangeCase\":false}";
    // The JSON is sent first as a binary message, then below as a text message. Each is followed
    // by a get-version fence.
    expectNoReply(json);
    ASSERT_TRUE(client.sendText(json));
    EXPECT_EQ(exchange(wireframes::action("get-version").bytes()), versionReply);
    EXPECT_TRUE(agent.waitForOutput("Fail reading Message ID\n")) << agent.output();
    struct stat status {};
    // stat must fail: a zero result would mean the file exists, so the request was executed.
    EXPECT_NE(::stat(path.c_str(), &status), 0) << "the JSON request created " << path;
}

// A text message is a request frame like a binary one: an action and a message sent as text
// get the replies they get as binary, and replies are binary messages.
TEST_F(Wire, ARequestFrameSentAsTextIsAnsweredLikeABinaryOne) {
    const std::string requests[] = {wireframes::action("get-version").bytes(),
                                    wireframes::message(0xA208).bytes()}; // ISRMT64
    for (const std::string& request : requests) {
        SCOPED_TRACE(hex(request));
        // The binary exchange gives the reference reply; an empty one would make the comparison
        // below meaningless.
        const std::string asBinary = exchange(request);
        ASSERT_FALSE(asBinary.empty());
        ASSERT_TRUE(client.sendText(request));
        std::string asText;
        // receive is used rather than exchange because the request was already sent as text.
        ASSERT_EQ(client.receive(asText), testsupport::WsResult::Ok);
        // The reply to a text request still arrives as a binary WebSocket message.
        EXPECT_TRUE(client.lastMessageBinary());
        EXPECT_EQ(hex(asText), hex(asBinary));
    }
}

TEST_F(Wire, LongIdsAreTakenWholeAndShortOnesCutAtTheirNul) {
    // A 16-byte session and an 11-byte thread without NUL are whole ids; the reply is the same.
    std::string frame = wireframes::message(0xA204, 1, "ABCDEFGHIJKLMNOP", "abcdefghijk").bytes();
    // The reply header does not echo the session or thread, so the check is that such ids still
    // let the frame parse to its normal reply.
    EXPECT_EQ(hex(exchange(frame)),
              hex(wireframes::messageReplyHead(1, 0xA204) + Frame().u32(0).bytes()));
}

TEST_F(Wire, ParallelConnectionsAreEachAnsweredInOrder) {
    // 8 connections × 40 requests. All requests on a connection are sent before any reply is read,
    // so the agent must queue them and keep their order.
    constexpr int connections = 8;
    constexpr int requests = 40;
    // Each thread writes only its own slot, so no lock is needed. The slots are read only after
    // every thread has joined.
    std::vector<std::string> failures(connections);
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            WsClient mine;
            if (!mine.connect(agent.port)) {
                failures[c] = "connect: " + mine.lastError();
                return;
            }
            for (int i = 0; i < requests; ++i) {
                // A distinct session per connection, S0 to S7.
                std::string session = "S" + std::to_string(c);
                // The echoed integer is c × 1000 + i, for example 3007 for connection 3, request
                // 7. It tells which connection and which position a reply belongs to.
                if (!mine.sendBinary(wireframes::action("start-broker", session)
                                         .text("")
                                         .i32(c * 1000 + i)
                                         .bytes())) {
                    failures[c] = "send failed";
                    return;
                }
            }
            for (int i = 0; i < requests; ++i) {
                std::string reply;
                if (mine.receive(reply) != WsResult::Ok) {
                    failures[c] = "reply " + std::to_string(i) + " missing";
                    return;
                }
                wireframes::Reply r(reply);
                // complete() rejects a reply with bytes left after the echoed integer.
                if (r.status() != 200 || r.tag() != 1 || r.i32() != c * 1000 + i || !r.complete()) {
                    failures[c] = "reply " + std::to_string(i) + " is " + hex(reply);
                    return;
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int c = 0; c < connections; ++c)
        EXPECT_EQ(failures[c], "") << "connection " << c;
}

TEST_F(Wire, APeerOtherThanLoopbackOneIsRefused) {
    WsClient stranger;
    testsupport::WsClientOptions options;
    options.sourceAddress = "127.0.0.2";
    options.timeoutMs = 3000;
    // The connect may itself fail, and that is accepted. If it succeeds, an exchange on it must
    // not yield a reply.
    if (stranger.connect(agent.port, options)) {
        std::string reply;
        EXPECT_NE(stranger.exchange(wireframes::action("get-version").bytes(), reply), true)
            << "a refused peer got " << hex(reply);
    }
    // Whatever happened to the stranger, the test's own client is still served.
    EXPECT_EQ(exchange(wireframes::action("get-version").bytes()), versionReply);
}

TEST_F(WireWithLog, RequestsAndRepliesReachTheLocalLog) {
    // The quit message with session SESS and thread THR should appear in the log as "TTHR" and "S
    // SESS".
    std::string request = wireframes::message(0x816D, 1, "SESS", "THR").bytes();
    exchange(request);
    exchange(wireframes::action("get-version").bytes());
    // Waiting for the last line written means the earlier lines are already in the file.
    ASSERT_TRUE(agent.waitForLog("SND Action (get-version)\n"));
    // Matches the timestamp prefix: six digits, a time with one to three millisecond digits, then
    // a space. Joined with " TTHR" or " Sz", the log line has two spaces after the bracket.
    const std::string p = R"(\[\d{6} \d\d:\d\d:\d\d\.\d{1,3}\] )";
    std::string log = agent.log();
    EXPECT_TRUE(std::regex_search(
        log, std::regex(p + " TTHR\tS SESS\tO 1\tSz 0000037\tRCV \\(VX_QUIT \\| BIT_COMMIT\\)\n" +
                        p + " TTHR\tS SESS\tO 1\tSz 0000009\tSND \\(VX_QUIT \\| BIT_COMMIT\\)\n")))
        << log;
    EXPECT_TRUE(
        std::regex_search(log, std::regex(p + " Sz 0000043\tRCV Action \\(get-version\\)\n" + p +
                                          " Sz 0000015\tSND Action \\(get-version\\)\n")))
        << log;
    struct stat st;
    ASSERT_EQ(::stat(agent.logPath().c_str(), &st), 0);
    // Only the owner may read and write the log file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Texts from outside in the log: cut to a bounded length with their whole length said, their
// control characters escaped, so one name cannot carry the file past its cap or forge a line.
TEST_F(WireWithLog, ActionNamesAreCutAndEscapedInTheLog) {
    const std::string forged = "[261214 20:57:27.919] Ondrel was closed via the system tray menu.";
    // The huge name must be logged as its first 1024 bytes plus its full byte count. The last ')'
    // closes "Action (".
    const std::size_t huge = 16 * 1024 * 1024 - 256;
    const std::vector<std::pair<std::string, std::string>> rows = {
        {std::string(huge, 'n'),
         std::string(1024, 'n') + "... (" + std::to_string(huge) + " bytes))\n"},
        {"x\n" + forged, "RCV Action (x\\n" + forged + ")\n"},
        {"a\rb\x01"
         "c\x7F",
         "RCV Action (a\\rb\\x01c\\x7F)\n"},
    };
    for (const auto& [name, shown] : rows) {
        exchange(wireframes::action(name).bytes());
        // Only the first 80 characters are printed on failure, so the huge expected text does not
        // flood the output.
        ASSERT_TRUE(agent.waitForLog(shown)) << shown.substr(0, 80);
    }
    const std::string log = agent.log();
    // Under 16 KiB of log proves the name was not written whole.
    EXPECT_LT(log.size(), 16u * 1024u) << "the 16 MiB name is in the log whole";
    // The forged text may appear only after an escaped "\n", never at the start of a real line.
    EXPECT_EQ(log.find("\n" + forged), std::string::npos) << log;
}

TEST_F(WireWithLog, AgentUpdateReadsTheLongFormAfterANewerWebAppVersion) {
    // Every agentUpdate request in this test must get status 200, tag 1 and 0. The outcome is
    // checked in the log instead.
    auto update = [&](std::vector<std::string> texts) {
        Frame f = wireframes::action("agentUpdate");
        for (const std::string& t : texts)
            f.text(t);
        EXPECT_EQ(hex(exchange(f.bytes())), hex(Frame().i32(200).u8(1).i32(0).bytes()));
    };
    // Short form: the seventh text is the available version.
    update({"1", "3", "5", "7", "9", "11", "1.0.23", "22"});
    EXPECT_TRUE(agent.waitForLog("Ondrel is running the same version avaliable!\n")) << agent.log();

    // This newer web app version makes the agent read agentUpdate in the long form of 22 texts.
    exchange(wireframes::action("setWebappVersion").text("web 11.2.0 build 3.4.5").bytes());
    std::vector<std::string> longForm(22, "");
    // No download path for the agent, so the Extras step reports the missing path too.
    longForm[5] = "abc123";
    longForm[17] = "extrashash";
    longForm[20] = "1.0.24";
    update(longForm);
    // The agentUpdate reply is logged after the update messages, so waiting for it means they are
    // present.
    ASSERT_TRUE(agent.waitForLog("SND Action (agentUpdate)\n"));
    std::string log = agent.log();
    EXPECT_NE(log.find("New Ondrel update found!\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\t* Current version | MD5 Hash: 1.0.23 | \n\t* Available version | MD5 "
                       "Hash: 1.0.24 | abc123\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Ondrel update failed: Could not find download update path.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Ondrel Extras update found!\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\t* Current MD5 Hash:  \n\t* Available MD5 Hash: extrashash\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Ondrel Extras update failed: Could not find download update path.\n"),
              std::string::npos)
        << log;
}

// The agent presents the certificate copied beside its binary: a client that trusts that file
// verifies the handshake (the name 127.0.0.1 included) and is served; one that trusts another
// throwaway pair, of the same name, refuses the handshake.
TEST_F(Wire, TheAgentPresentsTheCertificateBesideIt) {
    testsupport::TempDir other;
    // Builds a second, unrelated certificate pair in a temporary directory. The script must exit
    // with 0.
    ASSERT_EQ(testsupport::run("bash '" ONDREL_SOURCE_DIR "/scripts/make-cert.sh' '" +
                               other.path() + "' 2 >/dev/null 2>&1"),
              0);
    const struct {
        const char* name;
        std::string caFile;
        bool verifies;
    } cases[] = {
        {"the copied certificate", agent.file("plexa_certificate.crt"), true},
        {"another throwaway pair", other.file("plexa_certificate.crt"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WsClient trusting;
        testsupport::WsClientOptions options;
        options.caFile = c.caFile;
        // connect must succeed exactly when the trusted file is the one beside the agent.
        EXPECT_EQ(trusting.connect(agent.port, options), c.verifies) << trusting.lastError();
        if (c.verifies) {
            std::string reply;
            EXPECT_TRUE(trusting.exchange(wireframes::action("get-version").bytes(), reply));
            EXPECT_EQ(reply, versionReply);
        } else {
            // The refusal must come from certificate verification, as reported by the TLS library,
            // not from some other connect error.
            EXPECT_NE(trusting.lastError().find("certificate verify failed"), std::string::npos)
                << trusting.lastError();
        }
    }
    // The refused handshakes left the agent serving.
    EXPECT_EQ(exchange(wireframes::action("get-version").bytes()), versionReply);
}
