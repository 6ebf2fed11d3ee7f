// The Hsm slot through a real terminal: the fixed answers of the security-module messages, the
// module finalised when the terminal ends, the TLS client options messages and the trace switch
// of the HTTP requests. The HTTP(S) requests themselves are tested over the wire
// (tests/e2e/http_e2e_test.cpp).
#include "thsmhook.h"

#include "filehooks_fixtures.h"
#include "receivemessagebasefactory.h"
#include "sslsetup.h"
#include "testsupport.h"
#include "thttphook.h"
#include "tterminalmessagehook.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using filehooks::FakeAgent;

// Builds a message through ReceiveMessageBaseFactory under the message type's own id and casts it
// to that type, so each test owns every message it sends and frees it at scope end.
template <class Message> std::unique_ptr<Message> make() {
    return std::unique_ptr<Message>(
        static_cast<Message*>(ReceiveMessageBaseFactory(Message::messageId, 1)));
}

// Copies Length() bytes rather than stopping at the first NUL, so an answer is compared in full.
std::string text(const tString& value) {
    return std::string(value.c_str(), static_cast<size_t>(value.Length()));
}

// What the terminals printed to the local log.
std::string printed(const FakeAgent& agent) {
    // Joins the log lines in order with no separator, so an expected text carries each line's own
    // newline, as in "HSMFinalize returned 0\n".
    std::string all;
    for (const std::string& line : agent.logLines)
        all += line;
    return all;
}

// Each security-module message answers an empty or false value whatever its inputs: the lists come
// back with no entries, the values and errors are empty, and neither export creates its
// destination.
TEST(THsmHook, SecurityModuleMessagesGiveTheirFixedAnswersAndWriteNoFile) {
    testsupport::TempDir dir;
    const std::string destination = dir.file("exported.pem");
    TTerminalMessageHook terminal;

    auto initialize = make<MESSAGE_VX_HSMINITIALIZE>();
    initialize->sModule = "/nonexistent/module.so";
    // The terminal takes the message (1), and nRet is 0 even for a module path that does not
    // exist.
    EXPECT_EQ(terminal.exec(initialize.get()), 1);
    EXPECT_EQ(initialize->nRet, 0);

    auto slots = make<MESSAGE_VX_HSMSLOTLIST>();
    terminal.exec(slots.get());
    EXPECT_EQ(slots->aRet.GetCount(), 0);
    auto objects = make<MESSAGE_VX_HSMOBJLIST>();
    objects->nSlot = 1;
    objects->sPass = "module-secret";
    terminal.exec(objects.get());
    EXPECT_EQ(objects->aRet.GetCount(), 0);

    auto modulus = make<MESSAGE_VX_HSMMODULUS>();
    modulus->sKey = "key";
    modulus->sPass = "module-secret";
    terminal.exec(modulus.get());
    EXPECT_FALSE(modulus->lRet);
    EXPECT_EQ(text(modulus->sValue), "");
    auto exponent = make<MESSAGE_VX_HSMEXPONENT>();
    exponent->sKey = "key";
    terminal.exec(exponent.get());
    EXPECT_FALSE(exponent->lRet);
    EXPECT_EQ(text(exponent->sValue), "");

    auto sign = make<MESSAGE_VX_HSMPRIVSIGN>();
    sign->sInfo = "data";
    sign->sKey = "key";
    sign->nType = 4;
    terminal.exec(sign.get());
    EXPECT_EQ(text(sign->sValue), "");
    EXPECT_EQ(text(sign->sError), "");

    // The signature travels as Base64, wrapped or not, valid or not: never verified here.
    for (const char* signature : {"c2lnbmF0dXJl", "c2ln\r\nbmF0\r\ndXJl", "not base64 !", ""}) {
        auto verify = make<MESSAGE_VX_HSMPRIVVERY>();
        verify->sKey = "key";
        verify->sData = "data";
        verify->nType = 4;
        // The signature is carried in sPass. Every case, the empty one included, must answer lRet
        // false with no error text.
        verify->sPass = signature;
        terminal.exec(verify.get());
        EXPECT_FALSE(verify->lRet) << signature;
        EXPECT_EQ(text(verify->sError), "") << signature;
    }

    auto certificate = make<MESSAGE_VX_HSMGETCERTFILE>();
    certificate->sKey = "key";
    certificate->sDest = destination.c_str();
    terminal.exec(certificate.get());
    EXPECT_FALSE(certificate->lRet);
    auto key = make<MESSAGE_VX_HSMGETKEYFILE>();
    key->sSlotCert = "slot";
    key->sDest = destination.c_str();
    terminal.exec(key.get());
    EXPECT_FALSE(key->lRet);
    // The destination lies in a fresh temporary directory, so its absence shows that neither
    // export message wrote it.
    EXPECT_FALSE(std::filesystem::exists(destination));
}

TEST(THsmHook, ATerminalEndingWithAnInitialisedModuleFinalisesItOnce) {
    struct Case {
        std::vector<vxmsg> messages;
        const char* printed;
    };
    // Initialising twice still finalises once. An explicit FINALIZE after INITIALIZE leaves
    // nothing to finalise at the end. A FINALIZE sent before INITIALIZE does not cancel the later
    // initialisation.
    const std::vector<Case> cases = {
        {{}, ""},
        {{MESSAGE_VX_HSMINITIALIZE::messageId}, "HSMFinalize returned 0\n"},
        {{MESSAGE_VX_HSMINITIALIZE::messageId, MESSAGE_VX_HSMINITIALIZE::messageId},
         "HSMFinalize returned 0\n"},
        {{MESSAGE_VX_HSMINITIALIZE::messageId, MESSAGE_VX_HSMFINALIZE::messageId}, ""},
        {{MESSAGE_VX_HSMFINALIZE::messageId, MESSAGE_VX_HSMINITIALIZE::messageId},
         "HSMFinalize returned 0\n"},
    };
    for (const Case& c : cases) {
        FakeAgent agent;
        // The finalise line reaches agent.logLines only with the local log on; with it off every
        // case would print "" and the table could not tell the cases apart.
        agent.localLogOn = true;
        {
            // The terminal lives in its own block, so its destructor runs, and finalises, before
            // the log is read below.
            TTerminalMessageHook terminal;
            for (vxmsg id : c.messages) {
                // The case table holds only ids, so each message is built by id through the
                // factory and sent as a ReceiveMessageBase.
                std::unique_ptr<ReceiveMessageBase> message(ReceiveMessageBaseFactory(id, 1));
                terminal.exec(message.get());
            }
        }
        EXPECT_EQ(printed(agent), c.printed) << c.messages.size() << " messages";
    }
}

// The process-wide TLS client options as the two messages leave them.
class THsmHookTlsOptions : public ::testing::Test {
protected:
    // The options are process-wide, so resetting them after each test keeps one test's TLS choices
    // out of the next.
    void TearDown() override { cleanSSLOptions(); }

    // Both client messages share these field names, so one template fills them with the same
    // values: SSL2 and SSL3 off, verbose, bugs and state on. Only nTLS1 varies before the message
    // goes to the fixture's terminal.
    template <class Message> void send(Message* message, int tls1) {
        message->nSSL2 = 0;
        message->nSSL3 = 0;
        message->nTLS1 = tls1;
        message->sPass = "key pass phrase";
        message->sCert = "/certs/client.crt";
        message->sKey = "/certs/client.key";
        message->nVerbose = 1;
        message->nBugs = 1;
        message->nState = 1;
        message->sCACert = "/certs/ca.pem";
        terminal.exec(message);
    }

    TTerminalMessageHook terminal;
};

// Traced from the table: tls1 1 leaves only 1.0 on, 2 only 1.1, and 3 only 1.2. -1 keeps the
// default with 1.2 on, while 0 and 7 turn all three off. TLS 1.3 stays on in every case.
TEST_F(THsmHookTlsOptions, TheTlsChoiceAndTheTryProtocolsSwitch) {
    struct Case {
        int tls1;
        int v10, v11, v12; // the switches after the message
    };
    // Each message starts from the process-wide defaults: TLS 1.2 on, 1.0 and 1.1 off.
    const std::vector<Case> cases = {
        {-1, 0, 0, 1}, {1, 1, 0, 0}, {2, 0, 1, 0}, {3, 0, 0, 1}, {0, 0, 0, 0}, {7, 0, 0, 0},
    };
    for (const Case& c : cases) {
        cleanSSLOptions();
        auto message = make<MESSAGE_VX_HTTPSSLCLIENT>();
        send(message.get(), c.tls1);
        const SSLOptions* options = SSLOptionsDefault();
        EXPECT_EQ(options->tlsV1_0, c.v10) << c.tls1;
        EXPECT_EQ(options->tlsV1_1, c.v11) << c.tls1;
        EXPECT_EQ(options->tlsV1_2, c.v12) << c.tls1;
        EXPECT_EQ(options->tlsV1_3, 1) << c.tls1;
        EXPECT_EQ(options->tryProtocols, 1) << c.tls1;
        // nVerbose is 1 in every message, yet messageTrace stays 0, so this message does not
        // switch the message trace on.
        EXPECT_EQ(options->messageTrace, 0) << c.tls1;
        EXPECT_EQ(options->bugWorkarounds, 1) << c.tls1;
        EXPECT_EQ(options->stateInfo, 1) << c.tls1;
        EXPECT_STREQ(options->passPhrase, "key pass phrase");
        EXPECT_STREQ(options->certificateFiles[SSL_SLOT_CLIENT], "/certs/client.crt");
        EXPECT_STREQ(options->keyFiles[SSL_SLOT_CLIENT], "/certs/client.key");
    }

    // The second message's lTryProtocols is sent as 0 and then 1, showing that it both clears and
    // sets tryProtocols.
    auto second = make<MESSAGE_VX_HTTPSSLCLIENT2>();
    second->lTryProtocols = 0;
    send(second.get(), -1);
    EXPECT_EQ(SSLOptionsDefault()->tryProtocols, 0);
    second = make<MESSAGE_VX_HTTPSSLCLIENT2>();
    second->lTryProtocols = 1;
    send(second.get(), -1);
    EXPECT_EQ(SSLOptionsDefault()->tryProtocols, 1);
}

TEST(THsmHook, HttpRequestsAreTracedOnlyWithTheSwitchAndTheLocalLogOn) {
    // Checked before any FakeAgent exists, so the trace is off when there is no application
    // object.
    EXPECT_FALSE(httpRequestTrace().on) << "no application object";
    FakeAgent agent;
    for (bool log : {false, true})
        for (bool trace : {false, true}) {
            agent.localLogOn = log;
            agent.trace = trace;
            // Of the four combinations, only the local log on together with the trace switch on
            // turns request tracing on.
            EXPECT_EQ(httpRequestTrace().on, log && trace) << log << trace;
        }
}

// SETPROXY and SETNOPROXYFOR land in the Hsm sub-hook's session of the terminal that received
// them. The second terminal's session stays without a proxy. HTTPGETSTATUS answers 0 and an empty
// description before any request.
TEST(THsmHook, StatusStartsEmptyAndProxySettingsAreKeptPerTerminal) {
    TTerminalMessageHook first;
    TTerminalMessageHook second;
    auto proxy = make<MESSAGE_VX_SETPROXY>();
    proxy->sServer = "proxy.example";
    proxy->nPort = 3128;
    proxy->sUser = "proxy-user";
    proxy->sPass = "proxy-secret";
    first.exec(proxy.get());
    auto noProxy = make<MESSAGE_VX_SETNOPROXYFOR>();
    noProxy->sList = "localhost,127.0.0.1";
    first.exec(noProxy.get());

    // getSubHook returns the base type; the cast relies on the Hsm slot of a terminal holding a
    // THsmHook.
    auto* hsm = static_cast<THsmHook*>(first.getSubHook(TTerminalMessageHook::SubHookSlot::Hsm));
    const HttpProxySettings& kept = hsm->session().proxy();
    EXPECT_TRUE(kept.enabled);
    EXPECT_EQ(kept.server, "proxy.example");
    EXPECT_EQ(kept.port, 3128);
    EXPECT_EQ(kept.user, "proxy-user");
    EXPECT_EQ(kept.password, "proxy-secret");
    EXPECT_EQ(kept.noProxyList, "localhost,127.0.0.1");
    auto* other = static_cast<THsmHook*>(second.getSubHook(TTerminalMessageHook::SubHookSlot::Hsm));
    EXPECT_FALSE(other->session().proxy().enabled);

    auto status = make<MESSAGE_VX_HTTPGETSTATUS>();
    first.exec(status.get());
    EXPECT_EQ(status->nStatusCode, 0);
    EXPECT_EQ(text(status->sDescCode), "");
}

} // namespace
