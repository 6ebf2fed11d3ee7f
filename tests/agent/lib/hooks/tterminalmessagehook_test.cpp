#include "tterminalmessagehook.h"

#include "handlerexceptions.h"
#include "messagecatalogue.h"
#include "receivemessagebasefactory.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using Slot = TTerminalMessageHook::SubHookSlot;

std::unique_ptr<ReceiveMessageBase> make(vxmsg id, vxhandlec handle = 1) {
    std::unique_ptr<ReceiveMessageBase> message(ReceiveMessageBaseFactory(id, handle));
    EXPECT_NE(message, nullptr) << "no class for id " << id;
    return message;
}

// A fixed handler that records what it ran, with the family the terminal handed over.
class RecordingSubHook : public TTerminalSubHook {
public:
    RecordingSubHook(std::string name, int result, std::vector<std::string>* journal)
        : name(std::move(name)), result(result), journal(journal) {}
    ~RecordingSubHook() override { journal->push_back(name + " freed"); }
    int exec(families::Family family, ReceiveMessageBase* message) override {
        journal->push_back(name + " ran " + std::to_string(message->type) + " (" +
                           families::familyName(family) + ")");
        return result;
    }
    bool holdsNothing() const override { return true; }

    std::string name;
    int result;
    std::vector<std::string>* journal;
};

// A child hook of the tree that records the messages it gets and its destruction.
class RecordingChild : public TMessageHook {
public:
    RecordingChild(unsigned short handle, TMessageHook* parent, std::vector<std::string>* journal)
        : TMessageHook(handle, parent), journal(journal) {}
    ~RecordingChild() override {
        journal->push_back("child " + std::to_string(getComponentHandle()) + " freed");
    }
    int exec(ReceiveMessageBase* message) override {
        journal->push_back("child " + std::to_string(getComponentHandle()) + " ran " +
                           std::to_string(message->type));
        return 7;
    }
    std::vector<std::string>* journal;
};

} // namespace

TEST(TTerminalMessageHook, StartsWithLatinCharsetAndHandleOne) {
    TTerminalMessageHook terminal;
    EXPECT_EQ(terminal.charset, "ISO-8859-1");
    EXPECT_EQ(terminal.getComponentHandle(), 1);
    EXPECT_EQ(terminal.localIp, "");
    EXPECT_EQ(terminal.serverUrl, "");
}

TEST(TTerminalMessageHook, SetLanguagePicksTheCharset) {
    struct Case {
        std::vector<char> languages;
        const char* charset;
    };
    const std::vector<Case> cases = {
        {{'R'}, "CP1251"},      {{'r'}, "CP1251"},      {{'4'}, "CP1251"},
        {{'E'}, "ISO-8859-1"},  {{'\0'}, "ISO-8859-1"}, {{'R', 'x'}, "ISO-8859-1"},
        {{'x', 'r'}, "CP1251"}, {{'5'}, "ISO-8859-1"},
    };
    for (const Case& c : cases) {
        TTerminalMessageHook terminal;
        for (char language : c.languages) {
            auto message = make(MESSAGE_VX_SETLANGUAGE::messageId);
            static_cast<MESSAGE_VX_SETLANGUAGE*>(message.get())->language = language;
            EXPECT_EQ(terminal.exec(message.get()), 1);
        }
        EXPECT_EQ(terminal.charset, c.charset) << "last language " << int(c.languages.back());
    }
}

TEST(TTerminalMessageHook, QuitThrowsAQuitExceptionByPointer) {
    TTerminalMessageHook terminal;
    auto message = make(MESSAGE_VX_QUIT::messageId);
    QuitException* thrown = nullptr;
    try {
        terminal.exec(message.get());
    } catch (QuitException* e) {
        thrown = e;
    }
    ASSERT_NE(thrown, nullptr);
    delete thrown;
}

TEST(TTerminalMessageHook, FlushMessagesAnswersZeroAndAsksNoFixedHandler) {
    std::vector<std::string> journal;
    TTerminalMessageHook terminal;
    terminal.installSubHook(Slot::ComponentFactory,
                            std::make_unique<RecordingSubHook>("any", 5, &journal));
    auto message = make(MESSAGE_VX_FLUSHMESSAGES::messageId);
    EXPECT_EQ(terminal.exec(message.get()), 0);
    EXPECT_EQ(journal, std::vector<std::string>{});
}

TEST(TTerminalMessageHook, IgnoredClientMessagesReachNoFixedHandler) {
    const std::vector<unsigned short> ignored = {
        117,   123,   182,   203,   210,   213,   409,   474,   533,   556,   638,   915,   927,
        929,   931,   956,   979,   980,   988,   990,   994,   1009,  1044,  1055,  1121,  1136,
        1154,  8750,  8751,  32886, 32947, 33060, 33083, 33086, 33087, 33138, 33141, 33154, 33187,
        33212, 33219, 33234, 33326, 33338, 33339, 33340, 33397, 33669, 33696, 33698, 33700, 33792,
        33824, 33906, 33907, 33923, 41370, 41476, 41477, 41478, 41529};
    std::vector<std::string> journal;
    TTerminalMessageHook terminal;
    for (Slot slot : {Slot::ComponentFactory, Slot::Hsm, Slot::LibManager, Slot::FileManager,
                      Slot::GraphicPrint, Slot::NanFor, Slot::Printer})
        terminal.installSubHook(slot, std::make_unique<RecordingSubHook>("greedy", 5, &journal));
    for (unsigned short id : ignored) {
        EXPECT_TRUE(TTerminalMessageHook::isIgnoredMessage(id)) << id;
        auto message = make(id);
        EXPECT_EQ(terminal.exec(message.get()), 1) << id;
    }
    EXPECT_EQ(journal, std::vector<std::string>{});
    EXPECT_FALSE(TTerminalMessageHook::isIgnoredMessage(0x0485));
    EXPECT_FALSE(TTerminalMessageHook::isIgnoredMessage(0x0197));
}

// The family of an id names the one slot that serves it; the other slots are never asked.
TEST(TTerminalMessageHook, EachMessageGoesStraightToTheSlotOfItsFamily) {
    std::vector<std::string> journal;
    TTerminalMessageHook terminal;
    // Installed out of order on purpose: the slot decides, not the installation.
    terminal.installSubHook(Slot::Printer,
                            std::make_unique<RecordingSubHook>("printer", 4, &journal));
    terminal.installSubHook(Slot::Hsm, std::make_unique<RecordingSubHook>("hsm", 3, &journal));
    terminal.installSubHook(Slot::FileManager,
                            std::make_unique<RecordingSubHook>("files", 9, &journal));
    terminal.installSubHook(Slot::NanFor, std::make_unique<RecordingSubHook>("text", 8, &journal));
    terminal.installSubHook(Slot::LibManager,
                            std::make_unique<RecordingSubHook>("plugins", 7, &journal));

    auto read = make(0x815F); // FILEREAD
    EXPECT_EQ(terminal.exec(read.get()), 9);
    auto zip = make(0xA1B7); // ZZIP
    EXPECT_EQ(terminal.exec(zip.get()), 9);
    auto open = make(0x01B4); // NANFOROPEN
    EXPECT_EQ(terminal.exec(open.get()), 8);
    auto port = make(0x808E); // ISPRINTER
    EXPECT_EQ(terminal.exec(port.get()), 4);
    auto post = make(0xA1AA); // HTTPSPOST
    EXPECT_EQ(terminal.exec(post.get()), 3);
    auto load = make(0x005A); // EXECINDLLOPEN
    EXPECT_EQ(terminal.exec(load.get()), 7);
    EXPECT_EQ(journal,
              (std::vector<std::string>{"files ran 33119 (fileio)", "files ran 41399 (archive)",
                                        "text ran 436 (nanfor)", "printer ran 32910 (printer)",
                                        "hsm ran 41386 (hsm)", "plugins ran 90 (plugin)"}));

    // The terminal's own families reach no slot: answered by the terminal.
    journal.clear();
    for (vxmsg id : {0x0197 /* GETTEMPPATH */, 0x8155 /* EXECINCLIENT */}) {
        auto untaken = make(id);
        EXPECT_EQ(terminal.exec(untaken.get()), 1) << id;
    }
    EXPECT_EQ(journal, std::vector<std::string>{});
}

TEST(TTerminalMessageHook, OtherHandlesGoToTheirChildOrNowhere) {
    std::vector<std::string> journal;
    TTerminalMessageHook terminal;
    terminal.installSubHook(Slot::ComponentFactory,
                            std::make_unique<RecordingSubHook>("factory", 5, &journal));
    new RecordingChild(40, &terminal, &journal);

    auto toChild = make(0xA25E, 40); // a socket-client message for the child's handle
    EXPECT_EQ(terminal.exec(toChild.get()), 1);
    auto toNobody = make(0xA25E, 41);
    EXPECT_EQ(terminal.exec(toNobody.get()), 1);
    EXPECT_EQ(journal, std::vector<std::string>{"child 40 ran 41566"});
}

TEST(TTerminalMessageHook, FreeDeletesTheChildOfItsHandle) {
    std::vector<std::string> journal;
    TTerminalMessageHook terminal;
    new RecordingChild(40, &terminal, &journal);
    new RecordingChild(50, &terminal, &journal);

    auto freeUnknown = make(MESSAGE_VX_FREE::messageId, 60);
    EXPECT_EQ(terminal.exec(freeUnknown.get()), 1);
    auto freeTerminal = make(MESSAGE_VX_FREE::messageId, 1);
    EXPECT_EQ(terminal.exec(freeTerminal.get()), 1);
    EXPECT_EQ(terminal.childCount(), 2u);

    auto freeForty = make(MESSAGE_VX_FREE::messageId, 40);
    EXPECT_EQ(terminal.exec(freeForty.get()), 1);
    EXPECT_EQ(journal, std::vector<std::string>{"child 40 freed"});
    EXPECT_EQ(terminal.childCount(), 1u);
    EXPECT_EQ(terminal.findMessageHook(40), nullptr);

    auto again = make(0xA25E, 40);
    EXPECT_EQ(terminal.exec(again.get()), 1);
    EXPECT_EQ(journal, std::vector<std::string>{"child 40 freed"});
}

TEST(TTerminalMessageHook, HandlerExceptionsPassToTheCaller) {
    class Throwing : public TTerminalSubHook {
    public:
        int exec(families::Family, ReceiveMessageBase*) override {
            throw std::runtime_error("handler failed");
        }
        bool holdsNothing() const override { return true; }
    };
    TTerminalMessageHook terminal;
    terminal.installSubHook(Slot::FileManager, std::make_unique<Throwing>());
    auto message = make(0x815F); // FILEREAD
    EXPECT_THROW(terminal.exec(message.get()), std::runtime_error);
}

TEST(TTerminalMessageHook, DestructionFreesFixedHandlersThenChildren) {
    std::vector<std::string> journal;
    {
        TTerminalMessageHook terminal;
        for (auto [slot, name] :
             std::vector<std::pair<Slot, const char*>>{{Slot::ComponentFactory, "factory"},
                                                       {Slot::Hsm, "hsm"},
                                                       {Slot::LibManager, "libs"},
                                                       {Slot::FileManager, "files"},
                                                       {Slot::GraphicPrint, "graphic"},
                                                       {Slot::NanFor, "text"},
                                                       {Slot::Printer, "printer"}})
            terminal.installSubHook(slot, std::make_unique<RecordingSubHook>(name, 1, &journal));
        new RecordingChild(9, &terminal, &journal);
        new RecordingChild(3, &terminal, &journal);
    }
    EXPECT_EQ(journal, (std::vector<std::string>{
                           "hsm freed", "libs freed", "files freed", "text freed", "factory freed",
                           "printer freed", "graphic freed", "child 3 freed", "child 9 freed"}));
}

TEST(TTerminalMessageHook, InstallingIntoAFullSlotFreesTheOldHandler) {
    std::vector<std::string> journal;
    TTerminalMessageHook terminal;
    TTerminalSubHook* other = terminal.getSubHook(Slot::Hsm);
    terminal.installSubHook(Slot::NanFor, std::make_unique<RecordingSubHook>("old", 1, &journal));
    auto replacement = std::make_unique<RecordingSubHook>("new", 1, &journal);
    TTerminalSubHook* expected = replacement.get();
    terminal.installSubHook(Slot::NanFor, std::move(replacement));
    EXPECT_EQ(journal, std::vector<std::string>{"old freed"});
    EXPECT_EQ(terminal.getSubHook(Slot::NanFor), expected);
    EXPECT_EQ(terminal.getSubHook(Slot::Hsm), other);
}

namespace {

// One thing a terminal can hold: how a request takes it and, when the client can, how it gives
// it back.
struct Holding {
    const char* what;
    std::function<void(TTerminalMessageHook&, const testsupport::TempDir&)> take;
    std::function<void(TTerminalMessageHook&)> giveBack;
};

template <class Message> std::unique_ptr<ReceiveMessageBase> request(vxhandlec handle = 1) {
    return make(Message::messageId, handle);
}

template <class Message, class Fill> int run(TTerminalMessageHook& terminal, Fill fill) {
    auto message = request<Message>();
    fill(*static_cast<Message*>(message.get()));
    terminal.exec(message.get());
    if constexpr (std::is_same_v<Message, MESSAGE_VX_FILECREATE>)
        return static_cast<Message*>(message.get())->handle;
    else if constexpr (std::is_same_v<Message, MESSAGE_VX_EXECINDLLOPEN>)
        return static_cast<Message*>(message.get())->dllHandle;
    return 0;
}

// The handle of the last file or plug-in a row opened, for its give-back.
int opened = 0;

const std::string kPlugins = ONDREL_TEST_PLUGINS;

std::vector<Holding> holdings() {
    return {
        {"a component",
         [](TTerminalMessageHook& t, const testsupport::TempDir&) {
             run<MESSAGE_VX_CREATESOCKETCLIENT>(t, [](auto& m) { m.ID = 5; });
         },
         [](TTerminalMessageHook& t) { t.exec(make(MESSAGE_VX_FREE::messageId, 5).get()); }},
        {"an open file",
         [](TTerminalMessageHook& t, const testsupport::TempDir& dir) {
             opened = run<MESSAGE_VX_FILECREATE>(t, [&](auto& m) {
                 m.cFileName = dir.file("held.txt").c_str();
                 m.bChangeCase = 0;
             });
             ASSERT_GT(opened, 0);
         },
         [](TTerminalMessageHook& t) {
             run<MESSAGE_VX_FILECLOSE>(t, [](auto& m) { m.handle = opened; });
         }},
        {"an open text file",
         [](TTerminalMessageHook& t, const testsupport::TempDir& dir) {
             testsupport::writeFile(dir.file("lines.txt"), "one\ntwo\n");
             run<MESSAGE_VX_NANFOROPEN>(t,
                                        [&](auto& m) { m.cFile = dir.file("lines.txt").c_str(); });
         },
         [](TTerminalMessageHook& t) { run<MESSAGE_VX_NANFORCLOSE>(t, [](auto&) {}); }},
        {"a plug-in",
         [](TTerminalMessageHook& t, const testsupport::TempDir&) {
             opened = run<MESSAGE_VX_EXECINDLLOPEN>(
                 t, [](auto& m) { m.aDllName = (kPlugins + "/textplugin.so").c_str(); });
             ASSERT_GT(opened, 0);
         },
         [](TTerminalMessageHook& t) {
             run<MESSAGE_VX_EXECINDLLCLOSE>(t, [](auto& m) { m.dllHandle = opened; });
         }},
        {"the serial library",
         [](TTerminalMessageHook& t, const testsupport::TempDir&) {
             testsupport::ScopedEnv search("LD_LIBRARY_PATH", kPlugins);
             run<MESSAGE_VX_EXECINCLIENT>(t, [](auto& m) { m.execCode = 309; });
         },
         nullptr},
        {"HTTP credentials",
         [](TTerminalMessageHook& t, const testsupport::TempDir&) {
             run<MESSAGE_VX_HTTPSETPASS>(t, [](auto& m) {
                 m.sUser = "user";
                 m.sPass = "secret";
             });
         },
         [](TTerminalMessageHook& t) { run<MESSAGE_VX_HTTPSETPASS>(t, [](auto&) {}); }},
        {"a proxy",
         [](TTerminalMessageHook& t, const testsupport::TempDir&) {
             run<MESSAGE_VX_SETPROXY>(t, [](auto& m) {
                 m.sServer = "proxy.example.com";
                 m.nPort = 3128;
             });
         },
         [](TTerminalMessageHook& t) { run<MESSAGE_VX_SETPROXY>(t, [](auto&) {}); }},
        {"hosts reached without the proxy",
         [](TTerminalMessageHook& t, const testsupport::TempDir&) {
             run<MESSAGE_VX_SETNOPROXYFOR>(t, [](auto& m) { m.sList = "intranet"; });
         },
         [](TTerminalMessageHook& t) { run<MESSAGE_VX_SETNOPROXYFOR>(t, [](auto&) {}); }},
        {"an initialised security module",
         [](TTerminalMessageHook& t, const testsupport::TempDir&) {
             run<MESSAGE_VX_HSMINITIALIZE>(t, [](auto& m) { m.sModule = "module"; });
         },
         [](TTerminalMessageHook& t) { run<MESSAGE_VX_HSMFINALIZE>(t, [](auto&) {}); }},
        {"the server of setSrvInfo",
         [](TTerminalMessageHook& t, const testsupport::TempDir&) {
             t.serverUrl = "https://server.example.com/app";
         },
         [](TTerminalMessageHook& t) { t.serverUrl.clear(); }},
        {"setSrvInfo's second text",
         [](TTerminalMessageHook& t, const testsupport::TempDir&) { t.serverText = "text"; },
         [](TTerminalMessageHook& t) { t.serverText.clear(); }},
        {"setSrvInfo's number",
         [](TTerminalMessageHook& t, const testsupport::TempDir&) { t.serverInt = 7; },
         [](TTerminalMessageHook& t) { t.serverInt = 0; }},
        {"the local address",
         [](TTerminalMessageHook& t, const testsupport::TempDir&) { t.localIp = "127.0.0.1"; },
         [](TTerminalMessageHook& t) { t.localIp.clear(); }},
        {"another charset",
         [](TTerminalMessageHook& t, const testsupport::TempDir&) {
             run<MESSAGE_VX_SETLANGUAGE>(t, [](auto& m) { m.language = 'R'; });
         },
         [](TTerminalMessageHook& t) {
             run<MESSAGE_VX_SETLANGUAGE>(t, [](auto& m) { m.language = 'E'; });
         }},
    };
}

} // namespace

// A terminal holds nothing when it is new and after requests that leave nothing behind (a
// failed open leaves only its error code); each thing a request can leave makes it hold
// something, and giving that back (where the client can) makes it hold nothing again.
TEST(TTerminalMessageHook, HoldsNothingUntilARequestLeavesSomethingOfTheClients) {
    testing::internal::CaptureStdout();
    for (const Holding& h : holdings()) {
        SCOPED_TRACE(h.what);
        testsupport::TempDir dir;
        TTerminalMessageHook terminal;
        EXPECT_TRUE(terminal.holdsNothing());
        run<MESSAGE_VX_GETTEMPPATH>(terminal, [](auto&) {});
        EXPECT_EQ(run<MESSAGE_VX_FILECREATE>(
                      terminal, [&](auto& m) { m.cFileName = dir.file("no/such/file").c_str(); }),
                  -1);
        EXPECT_TRUE(terminal.holdsNothing()) << "after requests that leave nothing";
        h.take(terminal, dir);
        EXPECT_FALSE(terminal.holdsNothing()) << "after it took " << h.what;
        if (h.giveBack) {
            h.giveBack(terminal);
            EXPECT_TRUE(terminal.holdsNothing()) << "after it gave back " << h.what;
        }
    }
    testing::internal::GetCapturedStdout();
}
