// A terminal's HTTP requests, plain (THttpHook) and HTTPS (THsmHook), look their names up
// against the terminal's own share of the lookup slots: with its share used up its requests to
// a name fail as a resolve (6), while another terminal's reach the same server. Run in a child
// that sees a hosts file of the test's own (root only), with the process's pool.
#include "thttphook.h"

#include "messages_hsm.h"
#include "messages_http.h"
#include "receivemessagebasefactory.h"
#include "requiredskip.h"
#include "serverprocess.h"
#include "testpki.h"
#include "testsupport.h"
#include "thsmhook.h"
#include "tterminalmessagehook.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using testsupport::httpEchoServer;
using testsupport::ServerProcess;

template <class Message> std::unique_ptr<Message> make() {
    return std::unique_ptr<Message>(
        static_cast<Message*>(ReceiveMessageBaseFactory(Message::messageId, 1)));
}

// HTTPCGET or HTTPCPOST of url by the terminal: nError.
template <class Message> int plainRequest(TTerminalMessageHook& terminal, const std::string& url) {
    auto message = make<Message>();
    message->curl = url.c_str();
    message->nTimeOut = 20;
    terminal.exec(message.get());
    return message->nError;
}

// HTTPSGET of url by the terminal: the status HTTPGETSTATUS answers after it, or -1 when the
// transfer did not complete.
int httpsGet(TTerminalMessageHook& terminal, const std::string& url, const std::string& caBundle) {
    static_cast<THsmHook*>(terminal.getSubHook(TTerminalMessageHook::SubHookSlot::Hsm))
        ->session()
        .setCABundle(caBundle);
    auto message = make<MESSAGE_VX_HTTPSGET>();
    message->sURL = url.c_str();
    message->nTimeout = 20;
    terminal.exec(message.get());
    auto status = make<MESSAGE_VX_HTTPGETSTATUS>();
    terminal.exec(status.get());
    return message->lRet ? status->nStatusCode : -status->nStatusCode;
}

// Lookups that hold their slots until the child ends: their gate never opens.
using testsupport::Gate;

TEST(THttpHook, ATerminalsRequestsCountAgainstItsOwnShareOfTheLookups) {
    if (::geteuid() != 0)
        ONDREL_SKIP_UNLESS_REQUIRED() << "a hosts file of the child's own needs root";
    testsupport::TempDir dir;
    testsupport::TestPKI pki;
    ASSERT_TRUE(pki.make(dir.path()));
    ServerProcess plain = httpEchoServer();
    ServerProcess tls = httpEchoServer({"--tls", pki.wrongNameCert, pki.wrongNameKey});
    ASSERT_TRUE(plain.ready());
    ASSERT_TRUE(tls.ready());
    testsupport::OwnNames names({"ondrel-http.test", "wrong.example"});
    ASSERT_TRUE(names.ok());
    const std::string byName = "http://ondrel-http.test:" + std::to_string(plain.port()) + "/echo";
    const std::string secure = "https://wrong.example:" + std::to_string(tls.port()) + "/echo";
    // The child's outcome: one bit for each of the six requests below, in order, set when it
    // did not answer as expected.
    const int status = testsupport::statusInChild(
        [&] {
            ::alarm(200);
            if (!names.seeHere())
                return 254;
            TTerminalMessageHook held(tLookupShare::fresh("https://held.example"));
            TTerminalMessageHook other(tLookupShare::fresh("https://other.example"));
            // The held terminal's share of the slots (two) taken by lookups that never
            // return; past the pool's deadline they are strays, and its share of those is two
            // as well.
            auto gate = std::make_shared<Gate>();
            for (int i = 0; i < 2; ++i)
                runLookupWithin([gate] { gate->pass(); }, 0, held.lookups);
            int outcome = 0;
            auto expect = [&](bool answered) { outcome = outcome * 2 + (answered ? 0 : 1); };
            expect(plainRequest<MESSAGE_VX_HTTPCGET>(held, byName) == 6);
            expect(plainRequest<MESSAGE_VX_HTTPCPOST>(held, byName) == 6);
            expect(httpsGet(held, secure, pki.caCert) == -6);
            expect(plainRequest<MESSAGE_VX_HTTPCGET>(other, byName) == 200);
            expect(plainRequest<MESSAGE_VX_HTTPCPOST>(other, byName) == 200);
            expect(httpsGet(other, secure, pki.caCert) == 200);
            return outcome;
        },
        false);
    ASSERT_NE(status, 254) << "no mount namespace of the child's own";
    ASSERT_GE(status, 0) << "the child did not end";
    const char* rows[] = {"held HTTPCGET 6",    "held HTTPCPOST 6",    "held HTTPSGET 6",
                          "other HTTPCGET 200", "other HTTPCPOST 200", "other HTTPSGET 200"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ((status >> (5 - i)) & 1, 0) << rows[i];
}

} // namespace
