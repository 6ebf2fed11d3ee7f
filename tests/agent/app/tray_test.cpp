// Tray mode: its port and local-log switch, the indicator and its menu in this process under a
// private X server and session bus, and the real binary in tray mode end to end.
#include "agent.h"
#include "agentprocess.h"
#include "agentsupport.h"
#include "entrypoint.h"
#include "settings.h"
#include "testdesktop.h"
#include "testsupport.h"
#include "tlocallog.h"
#include "trayindicator.h"
#include "traymode.h"
#include "utils/path.h"
#include "wireframes.h"
#include "wsclient.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <openssl/provider.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <thread>
#include <vector>

extern char** environ;

using namespace trayindicator;
using agenttest::askVersion;
using agenttest::certificateBesideExecutable;
using agenttest::inOrder;
using testsupport::ScopedEnv;
using traytest::BusClient;
using traytest::BusMenuItem;
using traytest::TestDesktop;

namespace {

// ---------------------------------------------------------------------------------------
// The one desktop of this test binary, started when a test first needs it.

std::unique_ptr<TestDesktop>& desktopSlot() {
    static std::unique_ptr<TestDesktop> desktop;
    return desktop;
}

TestDesktop& desktop() {
    std::unique_ptr<TestDesktop>& slot = desktopSlot();
    if (!slot)
        slot = std::make_unique<TestDesktop>();
    return *slot;
}

GDBusConnection* toolkitBus = nullptr;

// The toolkit of this process on the test desktop, initialised once. The environment is
// only borrowed: other tests start programs that must not inherit the desktop.
bool toolkitReady() {
    static const bool ready = [] {
        TestDesktop& d = desktop();
        if (!d.ok())
            return false;
        ScopedEnv display("DISPLAY", d.display());
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", d.busAddress());
        ScopedEnv noAccessibility("NO_AT_BRIDGE", "1");
        if (!initTrayToolkit())
            return false;
        // The indicator uses the shared session connection; made now, while the address is
        // set, and kept, so that it outlives the environment and the bus's end is no signal
        // to end this process.
        toolkitBus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!toolkitBus)
            return false;
        g_dbus_connection_set_exit_on_close(toolkitBus, FALSE);
        return true;
    }();
    return ready;
}

class DesktopEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        if (toolkitBus) {
            // The X connection goes before its server does.
            if (GdkDisplay* display = gdk_display_get_default())
                gdk_display_close(display);
        }
        desktopSlot().reset();
    }
};

[[maybe_unused]] ::testing::Environment* const desktopEnvironment =
    ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

#define REQUIRE_TOOLKIT() ASSERT_TRUE(toolkitReady()) << "no test desktop: " << desktop().error()

// Runs the toolkit's pending work.
void settle() {
    for (int i = 0; i < 50 && gtk_events_pending(); ++i)
        gtk_main_iteration_do(FALSE);
}

// Runs the calls of a tray host on a thread of their own while this thread serves the
// toolkit, which answers them; returns when they are done.
void asTrayHost(const std::function<void(BusClient&)>& calls) {
    std::atomic<bool> finished{false};
    std::thread host([&] {
        BusClient client(desktop().busAddress());
        calls(client);
        finished = true;
    });
    while (!finished) {
        gtk_main_iteration_do(FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    host.join();
}

std::vector<GtkWidget*> itemsOf(GtkMenu* menu) {
    std::vector<GtkWidget*> items;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* at = children; at; at = at->next)
        items.push_back(GTK_WIDGET(at->data));
    g_list_free(children);
    return items;
}

std::string labelOf(GtkWidget* item) {
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    return text ? text : "";
}

GtkWidget* itemLabelled(GtkMenu* menu, const std::string& label) {
    for (GtkWidget* item : itemsOf(menu))
        if (GTK_IS_MENU_ITEM(item) && !GTK_IS_SEPARATOR_MENU_ITEM(item) && labelOf(item) == label)
            return item;
    return nullptr;
}

bool isChecked(GtkWidget* item) {
    return GTK_IS_CHECK_MENU_ITEM(item) &&
           gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
}

// Runs the tray loop until it ends, giving up (and failing) after two minutes, far more than a
// busy machine needs. insideLoop, when given, runs in the loop's first iteration, once calls to
// the main thread are taken.
void runLoopWithLimit(std::atomic<unsigned char>& exitFlag,
                      const std::function<void()>& insideLoop = {}) {
    if (insideLoop)
        g_idle_add(
            [](gpointer call) -> gboolean {
                (*static_cast<const std::function<void()>*>(call))();
                return G_SOURCE_REMOVE;
            },
            const_cast<std::function<void()>*>(&insideLoop));
    std::atomic<bool> returned{false};
    std::thread limit([&] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!returned && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!returned) {
            ADD_FAILURE() << "the tray loop did not end";
            exitFlag = 1;
        }
    });
    runTrayLoop(exitFlag);
    returned = true;
    limit.join();
}

// Lines of a local log with the time prefixes taken off.
std::string withoutTimes(const std::string& log) {
    static const std::regex prefix(R"((^|\n)\[\d{6} \d{2}:\d{2}:\d{2}\.\d{1,3}\] )");
    return std::regex_replace(log, prefix, "$1");
}

const char* const banner = "\n*** Ondrel ***\nVersion 1.0.23 - x64\n";

// An application object whose local log lies in a temporary folder, published in
// `application` for the life of the object, as tray mode publishes its own.
class PublishedAgent {
public:
    explicit PublishedAgent(int port, bool localLog) {
        ScopedEnv tmp("TMPDIR", dir.path() + "/");
        agent = std::make_unique<Agent>(port);
        application = agent.get();
        agent->setUseLocalLog(localLog);
    }
    ~PublishedAgent() {
        application = nullptr;
        agent.reset();
    }
    Agent& operator*() { return *agent; }
    Agent* operator->() { return agent.get(); }
    std::string log() {
        const std::string& name = agent->getLocalLog()->getFileName();
        std::error_code ec;
        return std::filesystem::exists(name, ec) ? testsupport::readFile(name) : "";
    }

private:
    testsupport::TempDir dir;
    std::unique_ptr<Agent> agent;
};

// The indicator shown for a menu list, removed again with the object.
class ShownIndicator {
public:
    explicit ShownIndicator(tray_menu* list) {
        tray.iconPath = iconDir.file("ondrel.png");
        tray.menu = list;
        showTrayIndicator();
        settle();
    }
    ~ShownIndicator() {
        removeTrayIndicator();
        tray = tray_state();
        settle();
    }
    GtkMenu* menu() const { return app_indicator_get_menu(indicator); }

private:
    testsupport::TempDir iconDir;
};

} // namespace

// ---------------------------------------------------------------------------------------
// Port and local-log switch of the arguments.

struct TrayArgumentsCase {
    std::vector<std::string> args; // after the program path
    int port;
    bool localLog;
};

class TrayArguments : public ::testing::TestWithParam<TrayArgumentsCase> {};

TEST_P(TrayArguments, GivePortAndLocalLog) {
    const TrayArgumentsCase& c = GetParam();
    ArgVector args = {"/opt/ondrel/ondrel"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    TrayStart start = readTrayArguments(args);
    EXPECT_EQ(start.port, c.port);
    EXPECT_EQ(start.localLog, c.localLog);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TrayArguments,
    ::testing::Values(
        // Nothing given.
        TrayArgumentsCase{{}, 21021, false}, TrayArgumentsCase{{""}, 21021, false},
        // The URI of the agent's own scheme.
        TrayArgumentsCase{{"ondrel:?port=30000&locallog=1"}, 30000, true},
        TrayArgumentsCase{{"ondrel:?locallog=1&port=30001"}, 30001, true},
        TrayArgumentsCase{{"ondrel:?port=30002"}, 30002, false},
        TrayArgumentsCase{{"ondrel:?port=30003&locallog=0"}, 30003, false},
        TrayArgumentsCase{{"ondrel:?locallog=true"}, 21021, false},
        TrayArgumentsCase{{"ondrel:?locallog=1"}, 21021, true},
        TrayArgumentsCase{{"ondrel:?port=abc"}, 21021, false},
        TrayArgumentsCase{{"ondrel:?port="}, 21021, false},
        TrayArgumentsCase{{"ondrel:?port"}, 21021, false},
        TrayArgumentsCase{{"ondrel:?port=0"}, 21021, false},
        TrayArgumentsCase{{"ondrel:?port=-30000"}, 21021, false},
        TrayArgumentsCase{{"ondrel:?port=30004abc"}, 30004, false},
        TrayArgumentsCase{{"ondrel:?port=99999999999999999999"}, 21021, false},
        // Beyond the int range: not wrapped round to 30000.
        TrayArgumentsCase{{"ondrel:?port=4294997296"}, 21021, false},
        TrayArgumentsCase{{"ondrel://localhost/?port=30005"}, 30005, false},
        // Beyond the TCP ports: no port, so the default (never 99999 announced and 34463
        // served).
        TrayArgumentsCase{{"ondrel:?port=65535"}, 65535, false},
        TrayArgumentsCase{{"ondrel:?port=65536"}, 21021, false},
        TrayArgumentsCase{{"ondrel:?port=99999"}, 21021, false},
        // The URI is read as typed: only the scheme in lower case counts, and then the
        // options are not read.
        TrayArgumentsCase{{"ONDREL:?port=30006&locallog=1"}, 21021, false},
        TrayArgumentsCase{
            {"Ondrel:?port=30006", "--port", "30007", "--locallog", "1"}, 30007, true},
        TrayArgumentsCase{
            {"ondrel:?port=30008", "--port", "30009", "--locallog", "1"}, 30008, false},
        TrayArgumentsCase{{"ondrel:"}, 21021, false},
        TrayArgumentsCase{{"ondrel-x:?port=30010"}, 21021, false},
        // The options.
        TrayArgumentsCase{{"-t"}, 21021, false},
        TrayArgumentsCase{{"-t", "--port", "30011"}, 30011, false},
        TrayArgumentsCase{{"--tray", "--port=30012", "--locallog=1"}, 30012, true},
        TrayArgumentsCase{{"-T", "--locallog", "1"}, 21021, true},
        TrayArgumentsCase{{"-t", "--locallog", "2"}, 21021, true},
        TrayArgumentsCase{{"-t", "--locallog", "0"}, 21021, false},
        TrayArgumentsCase{{"-t", "--locallog", "-1"}, 21021, false},
        TrayArgumentsCase{{"-t", "--locallog", "abc"}, 21021, false},
        TrayArgumentsCase{{"-t", "--locallog"}, 21021, false},
        TrayArgumentsCase{{"-t", "--port", "0"}, 21021, false},
        TrayArgumentsCase{{"-t", "--port", "-3"}, 21021, false},
        TrayArgumentsCase{{"-t", "--port", "abc"}, 21021, false},
        TrayArgumentsCase{{"-t", "--port", "65535"}, 65535, false},
        TrayArgumentsCase{{"-t", "--port=65536"}, 21021, false},
        TrayArgumentsCase{{"-t", "--port", "99999"}, 21021, false},
        TrayArgumentsCase{{"--port", "30013"}, 30013, false},
        TrayArgumentsCase{{"something-else", "--port=30014", "--locallog", "1"}, 30014, true}));

// ---------------------------------------------------------------------------------------
// The menu built from a description.

namespace {

int activations = 0;
tray_menu* lastActivated = nullptr;

void countActivation(tray_menu* entry) {
    ++activations;
    lastActivated = entry;
}

} // namespace

TEST(TrayMenu, IsBuiltEntryByEntry) {
    REQUIRE_TOOLKIT();
    tray_menu children[] = {{"Child", 0, 1, nullptr, nullptr, nullptr},
                            {nullptr, 0, 0, nullptr, nullptr, nullptr}};
    tray_menu list[] = {{"Title", 1, 0, nullptr, nullptr, nullptr},
                        {"-", 1, 1, countActivation, nullptr, nullptr},
                        {"Parent", 0, 0, nullptr, nullptr, children},
                        {"Checked", 0, 1, countActivation, nullptr, nullptr},
                        {"Disabled action", 1, 0, countActivation, nullptr, nullptr},
                        {nullptr, 0, 0, nullptr, nullptr, nullptr},
                        {"After the end", 0, 0, nullptr, nullptr, nullptr}};
    GtkMenu* menu = _tray_menu(list);
    std::vector<GtkWidget*> items = itemsOf(menu);
    ASSERT_EQ(items.size(), 5u);
    for (GtkWidget* item : items)
        EXPECT_TRUE(gtk_widget_get_visible(item));

    EXPECT_TRUE(GTK_IS_CHECK_MENU_ITEM(items[0]));
    EXPECT_EQ(labelOf(items[0]), "Title");
    EXPECT_FALSE(gtk_widget_get_sensitive(items[0]));
    EXPECT_FALSE(isChecked(items[0]));

    // A separator takes none of the entry's other settings.
    EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(items[1]));
    EXPECT_TRUE(gtk_widget_get_sensitive(items[1]));

    EXPECT_FALSE(GTK_IS_CHECK_MENU_ITEM(items[2]));
    EXPECT_EQ(labelOf(items[2]), "Parent");
    GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(items[2]));
    ASSERT_NE(submenu, nullptr);
    std::vector<GtkWidget*> subItems = itemsOf(GTK_MENU(submenu));
    ASSERT_EQ(subItems.size(), 1u);
    EXPECT_EQ(labelOf(subItems[0]), "Child");
    EXPECT_TRUE(isChecked(subItems[0]));

    EXPECT_EQ(labelOf(items[3]), "Checked");
    EXPECT_TRUE(isChecked(items[3]));
    EXPECT_TRUE(gtk_widget_get_sensitive(items[3]));
    EXPECT_FALSE(gtk_widget_get_sensitive(items[4]));

    activations = 0;
    lastActivated = nullptr;
    gtk_menu_item_activate(GTK_MENU_ITEM(items[0]));
    gtk_menu_item_activate(GTK_MENU_ITEM(items[1]));
    EXPECT_EQ(activations, 0);
    gtk_menu_item_activate(GTK_MENU_ITEM(items[3]));
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(lastActivated, &list[3]);

    gtk_widget_destroy(GTK_WIDGET(menu));
}

TEST(TrayMenu, ModeMenuShowsVersionPortAndLogState) {
    REQUIRE_TOOLKIT();
    for (bool localLog : {false, true}) {
        TrayModeMenu description(30000, localLog, nullptr);
        EXPECT_EQ(description.title(), "Ondrel 1.0.23 x64 | Port 30000");
        tray_menu* list = description.list();
        EXPECT_EQ(list[1].onActivate, toggle_locallog);
        EXPECT_EQ(list[2].onActivate, quit_tray);
        EXPECT_EQ(list[1].userData, nullptr);
        EXPECT_EQ(list[3].label, nullptr);

        GtkMenu* menu = _tray_menu(list);
        std::vector<GtkWidget*> items = itemsOf(menu);
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(labelOf(items[0]), "Ondrel 1.0.23 x64 | Port 30000");
        EXPECT_FALSE(gtk_widget_get_sensitive(items[0]));
        EXPECT_EQ(labelOf(items[1]), "Local Log");
        EXPECT_TRUE(gtk_widget_get_sensitive(items[1]));
        EXPECT_EQ(isChecked(items[1]), localLog);
        EXPECT_EQ(labelOf(items[2]), "Quit");
        EXPECT_FALSE(isChecked(items[2]));
        gtk_widget_destroy(GTK_WIDGET(menu));
    }
}

// ---------------------------------------------------------------------------------------
// The indicator and its two actions.

TEST(TrayIndicator, ShowsIconAndMenuAndGoesAgain) {
    REQUIRE_TOOLKIT();
    TrayModeMenu description(30001, false, nullptr);
    {
        ShownIndicator shown(description.list());
        ASSERT_NE(indicator, nullptr);
        EXPECT_STREQ(app_indicator_get_id(indicator), "tray-id");
        EXPECT_EQ(app_indicator_get_icon(indicator), tray.iconPath);
        EXPECT_EQ(app_indicator_get_status(indicator), APP_INDICATOR_STATUS_ACTIVE);
        EXPECT_EQ(app_indicator_get_category(indicator), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        std::vector<GtkWidget*> items = itemsOf(shown.menu());
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(labelOf(items[0]), "Ondrel 1.0.23 x64 | Port 30001");
        EXPECT_FALSE(isChecked(items[1]));

        // What a tray host reads over the bus.
        const std::string self = g_dbus_connection_get_unique_name(toolkitBus);
        std::string id, status, iconName, hostError;
        std::vector<BusMenuItem> busItems;
        asTrayHost([&](BusClient& host) {
            EXPECT_TRUE(host.waitForItem(self)) << host.error();
            id = host.itemProperty(self, "Id");
            status = host.itemProperty(self, "Status");
            iconName = host.itemProperty(self, "IconName");
            busItems = host.waitForMenu(self, 3);
            hostError = host.error();
        });
        EXPECT_EQ(id, "tray-id");
        EXPECT_EQ(status, "Active");
        EXPECT_EQ(iconName, tray.iconPath);
        ASSERT_EQ(busItems.size(), 3u) << hostError;
        EXPECT_EQ(busItems[0].label, "Ondrel 1.0.23 x64 | Port 30001");
        EXPECT_FALSE(busItems[0].enabled);
        EXPECT_EQ(busItems[1].label, "Local Log");
        EXPECT_EQ(busItems[1].toggleType, "checkmark");
        EXPECT_EQ(busItems[1].toggleState, 0);
        EXPECT_EQ(busItems[2].label, "Quit");
    }
    EXPECT_EQ(indicator, nullptr);
}

TEST(TrayIndicator, LocalLogSwitchWritesItsLinesAndShowsTheState) {
    REQUIRE_TOOLKIT();
    PublishedAgent agent(30002, true);
    TrayModeMenu description(30002, true, &*agent);
    // Both actions work on the agent they were given.
    EXPECT_EQ(description.list()[1].userData, &*agent);
    EXPECT_EQ(description.list()[2].userData, &*agent);
    ShownIndicator shown(description.list());

    GtkWidget* item = itemLabelled(shown.menu(), "Local Log");
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(isChecked(item));
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    EXPECT_EQ(description.list()[1].checkMark, 0);
    EXPECT_FALSE(agent->isLocalLogEnabled());
    // A new menu shows the new state.
    item = itemLabelled(shown.menu(), "Local Log");
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(isChecked(item));
    EXPECT_EQ(app_indicator_get_icon(indicator), tray.iconPath);

    // Nothing is written while the log is off.
    agent->writeLocalLog("while off\n", true);

    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    EXPECT_EQ(description.list()[1].checkMark, 1);
    EXPECT_TRUE(agent->isLocalLogEnabled());
    item = itemLabelled(shown.menu(), "Local Log");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(isChecked(item));

    const std::string log = agent.log();
    EXPECT_EQ(log.find("while off"), std::string::npos);
    EXPECT_TRUE(
        inOrder(withoutTimes(log),
                {"Openning log file...\n", "Local Log has been DISABLED via the system tray.\n",
                 "Openning log file...\n", "Local Log has been ENABLED via the system tray.\n",
                 banner, "Ondrel is listening on port 30002!\n"}));
    // The switch lines carry the time prefix, the banner's lines do not.
    EXPECT_TRUE(std::regex_search(
        log, std::regex(R"(\n\[\d{6} \d{2}:\d{2}:\d{2}\.\d{1,3}\] Local Log has been DISABLED)")));
    EXPECT_NE(log.find(std::string("ENABLED via the system tray.\n") + banner + "["),
              std::string::npos);
}

TEST(TrayIndicator, LocalLogSwitchShowsTheLogOffWhenItsFileCannotBeUsed) {
    REQUIRE_TOOLKIT();
    PublishedAgent agent(30006, false);
    const std::string logFile = agent->getLocalLog()->getFileName();
    ASSERT_TRUE(std::filesystem::create_directory(logFile));
    TrayModeMenu description(30006, false, &*agent);
    ShownIndicator shown(description.list());

    testing::internal::CaptureStdout();
    gtk_menu_item_activate(GTK_MENU_ITEM(itemLabelled(shown.menu(), "Local Log")));
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said, "Local Log is OFF: " + logFile + " is not a regular file\n");
    EXPECT_FALSE(agent->isLocalLogEnabled());
    EXPECT_EQ(description.list()[1].checkMark, 0);
    EXPECT_FALSE(isChecked(itemLabelled(shown.menu(), "Local Log")));

    // Once the name is free, the next try switches it on.
    std::filesystem::remove(logFile);
    gtk_menu_item_activate(GTK_MENU_ITEM(itemLabelled(shown.menu(), "Local Log")));
    EXPECT_TRUE(agent->isLocalLogEnabled());
    EXPECT_TRUE(isChecked(itemLabelled(shown.menu(), "Local Log")));
    EXPECT_NE(agent.log().find("Local Log has been ENABLED via the system tray.\n"),
              std::string::npos);
}

TEST(TrayIndicator, LocalLogSwitchWithoutApplicationOnlyFlipsTheMark) {
    REQUIRE_TOOLKIT();
    TrayModeMenu description(30003, false, nullptr);
    ShownIndicator shown(description.list());
    ASSERT_EQ(application.load(), nullptr);
    toggle_locallog(&description.list()[1]);
    EXPECT_EQ(description.list()[1].checkMark, 1);
    EXPECT_TRUE(isChecked(itemLabelled(shown.menu(), "Local Log")));
}

TEST(TrayIndicator, LocalLogSwitchFollowsTheMarkNotTheLog) {
    REQUIRE_TOOLKIT();
    // The mark says off, the log is on: choosing the item sets the mark and leaves the log as
    // it is, since it already has the new state.
    PublishedAgent agent(30004, true);
    TrayModeMenu description(30004, false, &*agent);
    ShownIndicator shown(description.list());
    toggle_locallog(&description.list()[1]);
    EXPECT_EQ(description.list()[1].checkMark, 1);
    EXPECT_TRUE(agent->isLocalLogEnabled());
    EXPECT_EQ(agent.log().find("via the system tray"), std::string::npos);
}

TEST(TrayIndicator, QuitEndsTheLoopAndIsNoted) {
    REQUIRE_TOOLKIT();
    PublishedAgent agent(30005, true);
    TrayModeMenu description(30005, true, &*agent);
    ShownIndicator shown(description.list());
    GtkWidget* quit = itemLabelled(shown.menu(), "Quit");
    ASSERT_NE(quit, nullptr);

    // Chosen inside the loop, as a click is.
    g_idle_add(
        [](gpointer item) -> gboolean {
            gtk_menu_item_activate(GTK_MENU_ITEM(item));
            return G_SOURCE_REMOVE;
        },
        quit);
    std::atomic<unsigned char> exitFlag{0};
    runLoopWithLimit(exitFlag);
    EXPECT_EQ(exitFlag.load(), 0);
    EXPECT_EQ(loop_result.load(), -1);
    EXPECT_TRUE(
        inOrder(withoutTimes(agent.log()), {"Ondrel was closed via the system tray menu.\n"}));
}

TEST(TrayIndicator, QuitWithTheLogOffWritesNothing) {
    REQUIRE_TOOLKIT();
    PublishedAgent agent(30006, false);
    TrayModeMenu description(30006, false, &*agent);
    loop_result = 0;
    quit_tray(&description.list()[2]);
    EXPECT_EQ(loop_result.load(), -1);
    EXPECT_EQ(agent.log(), "");
    // And without an application object at all.
    TrayModeMenu alone(30006, false, nullptr);
    loop_result = 0;
    quit_tray(&alone.list()[2]);
    EXPECT_EQ(loop_result.load(), -1);
    loop_result = 0;
    quit_tray(nullptr);
    EXPECT_EQ(loop_result.load(), -1);
}

TEST(TrayIndicator, QuitOverTheBusMenuEndsTheLoop) {
    REQUIRE_TOOLKIT();
    PublishedAgent agent(30007, true);
    TrayModeMenu description(30007, true, &*agent);
    ShownIndicator shown(description.list());

    // The tray host clicks "Quit" from its own connection while the loop serves the menu.
    const std::string self = g_dbus_connection_get_unique_name(toolkitBus);
    std::atomic<bool> clicked{false};
    std::string hostError;
    std::thread host([&] {
        BusClient client(desktop().busAddress());
        clicked = client.waitForItem(self) && !client.waitForMenu(self, 3).empty() &&
                  client.click(self, "Quit");
        hostError = client.error();
    });
    std::atomic<unsigned char> exitFlag{0};
    runLoopWithLimit(exitFlag);
    host.join();
    EXPECT_TRUE(clicked) << hostError;
    EXPECT_EQ(loop_result.load(), -1);
    EXPECT_NE(agent.log().find("Ondrel was closed via the system tray menu.\n"), std::string::npos);
}

TEST(TrayIndicator, ExitFlagEndsTheLoop) {
    REQUIRE_TOOLKIT();
    std::atomic<unsigned char> exitFlag{0};
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        exitFlag.exchange(1);
    });
    runLoopWithLimit(exitFlag);
    worker.join();
    EXPECT_EQ(loop_result.load(), -1);
}

// ---------------------------------------------------------------------------------------
// Calls handed to the main thread.

// Long enough for any call of these tests; the bound itself is tested below.
constexpr int kCallLimitMs = 20000;

TEST(MainThreadCalls, AreRefusedWithoutALoop) {
    bool ran = false;
    EXPECT_FALSE(runOnMainThread([&] { ran = true; }, kCallLimitMs));
    std::thread other([&] { EXPECT_FALSE(runOnMainThread([&] { ran = true; }, kCallLimitMs)); });
    other.join();
    EXPECT_FALSE(ran);
}

TEST(MainThreadCalls, MadeBeforeTheLoopWaitForItAndRunThere) {
    REQUIRE_TOOLKIT();
    const std::thread::id mainThread = std::this_thread::get_id();
    acceptMainThreadCalls();
    // The main thread cannot wait for its own loop: refused, not stuck.
    bool ranOnMain = false;
    EXPECT_FALSE(runOnMainThread([&] { ranOnMain = true; }, kCallLimitMs));
    EXPECT_FALSE(ranOnMain);

    // Each call's own bound is shorter than the start is held: a slow start is waited for (as
    // long as the start may take), and the calls still have their own time in the loop.
    constexpr auto ownBound = std::chrono::milliseconds(1000);
    std::atomic<int> started{0};
    std::atomic<int> answered{0};
    std::atomic<int> wrongThread{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            ++started;
            if (runOnMainThread(
                    [&] {
                        if (std::this_thread::get_id() != mainThread)
                            ++wrongThread;
                    },
                    static_cast<int>(ownBound.count())))
                ++answered;
        });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (started < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(ownBound + std::chrono::milliseconds(500));
    // Nothing can answer them before the loop runs.
    EXPECT_EQ(answered.load(), 0);

    std::atomic<unsigned char> exitFlag{0};
    std::thread closer;
    runLoopWithLimit(exitFlag, [&] {
        closer = std::thread([&] {
            for (std::thread& worker : workers)
                worker.join();
            exitFlag = 1;
        });
    });
    closer.join();
    EXPECT_EQ(answered.load(), 4);
    EXPECT_EQ(wrongThread.load(), 0);
}

TEST(MainThreadCalls, WaitingForALoopThatNeverRunsAreRefused) {
    acceptMainThreadCalls();
    std::atomic<bool> started{false};
    bool answered = true;
    bool ran = false;
    std::chrono::steady_clock::duration waited{};
    std::thread worker([&] {
        started = true;
        const auto start = std::chrono::steady_clock::now();
        answered = runOnMainThread([&] { ran = true; }, kCallLimitMs);
        waited = std::chrono::steady_clock::now() - start;
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!started && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The toolkit did not start: the waiting call is released, not left to its bound.
    refuseMainThreadCalls();
    worker.join();
    EXPECT_FALSE(answered);
    EXPECT_FALSE(ran);
    EXPECT_LT(waited, std::chrono::milliseconds(kCallLimitMs));
    std::thread late([&] { EXPECT_FALSE(runOnMainThread([&] { ran = true; }, kCallLimitMs)); });
    late.join();
    EXPECT_FALSE(ran);
}

TEST(MainThreadCalls, AStartThatOutlastsItsBoundReleasesItsCallsOnce) {
    // A start bound of its own, handed in; the loop never comes.
    constexpr auto startWait = std::chrono::milliseconds(1500);
    constexpr int ownBoundMs = 50;
    // Read before the call that takes the start's own time: the first call's wait, counted
    // from here, can only be longer than the one the bound counts, never shorter.
    const auto accepted = std::chrono::steady_clock::now();
    acceptMainThreadCalls(startWait);
    bool first = true;
    bool second = true;
    auto ran = std::make_shared<std::atomic<bool>>(false);
    std::chrono::steady_clock::duration firstTook{}, secondTook{};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        first = runOnMainThread([ran] { *ran = true; }, ownBoundMs);
        firstTook = std::chrono::steady_clock::now() - accepted;
        const auto asked = std::chrono::steady_clock::now();
        second = runOnMainThread([ran] { *ran = true; }, ownBoundMs);
        secondTook = std::chrono::steady_clock::now() - asked;
        done = true;
    });
    // Releases a wait that has no bound (and fails the test through its times).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    refuseMainThreadCalls();
    worker.join();
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_FALSE(*ran);
    // The first call waited for the start beyond its own bound, up to the start's bound...
    EXPECT_GE(firstTook, startWait);
    EXPECT_LT(firstTook, std::chrono::seconds(10));
    // ...which is spent once: a call after it waits only its own bound (50 ms; this allows
    // for a busy machine, and is still less than a second start's bound).
    EXPECT_LT(secondTook, startWait);
}

TEST(MainThreadCalls, RunOnTheLoopsThreadInOrder) {
    REQUIRE_TOOLKIT();
    const std::thread::id mainThread = std::this_thread::get_id();
    std::atomic<unsigned char> exitFlag{0};
    // Touched only by the calls, on the main thread: no lock needed when they really run there.
    int counted = 0;
    std::vector<int> order;
    std::atomic<int> wrongThread{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> workers;
    std::thread closer;
    constexpr int perWorker = 50;
    runLoopWithLimit(exitFlag, [&] {
        for (int w = 0; w < 4; ++w)
            workers.emplace_back([&, w] {
                for (int i = 0; i < perWorker; ++i) {
                    bool ran = runOnMainThread(
                        [&] {
                            if (std::this_thread::get_id() != mainThread)
                                ++wrongThread;
                            ++counted;
                            if (w == 0)
                                order.push_back(i);
                        },
                        kCallLimitMs);
                    if (!ran)
                        ++refused;
                }
            });
        closer = std::thread([&] {
            for (std::thread& worker : workers)
                worker.join();
            exitFlag = 1;
        });
    });
    closer.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(wrongThread.load(), 0);
    EXPECT_EQ(counted, 4 * perWorker);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(perWorker));
    for (int i = 0; i < perWorker; ++i)
        EXPECT_EQ(order[i], i);

    // After the loop no call is taken any more.
    std::thread late([&] { EXPECT_FALSE(runOnMainThread([&] { ++counted; }, kCallLimitMs)); });
    late.join();
    EXPECT_EQ(counted, 4 * perWorker);
}

TEST(MainThreadCalls, PassTheirExceptionAndRunAtOnceOnTheMainThread) {
    REQUIRE_TOOLKIT();
    std::atomic<unsigned char> exitFlag{0};
    std::string caught;
    bool nestedRan = false;
    std::thread worker;
    runLoopWithLimit(exitFlag, [&] {
        worker = std::thread([&] {
            try {
                runOnMainThread([] { throw std::runtime_error("clipboard unavailable"); },
                                kCallLimitMs);
            } catch (const std::runtime_error& e) {
                caught = e.what();
            }
            // A call made on the main thread inside the loop runs at once.
            runOnMainThread([&] { nestedRan = runOnMainThread([] {}, kCallLimitMs); },
                            kCallLimitMs);
            exitFlag = 1;
        });
    });
    worker.join();
    EXPECT_EQ(caught, "clipboard unavailable");
    EXPECT_TRUE(nestedRan);
}

TEST(MainThreadCalls, AreReleasedWhenTheLoopEnds) {
    REQUIRE_TOOLKIT();
    // The call that ends the loop is still answered, and a waiting thread is never left behind.
    std::atomic<unsigned char> exitFlag{0};
    std::atomic<int> answered{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> workers;
    runLoopWithLimit(exitFlag, [&] {
        for (int w = 0; w < 8; ++w)
            workers.emplace_back([&] {
                for (int i = 0; i < 50; ++i) {
                    if (!runOnMainThread(
                            [&] {
                                if (i == 25)
                                    exitFlag = 1;
                            },
                            kCallLimitMs))
                        ++refused;
                    ++answered;
                }
            });
    });
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(answered.load(), 8 * 50);
    // The loop ended soon after the first call with i == 25: later ones were refused.
    EXPECT_GT(refused.load(), 0);
}

TEST(MainThreadCalls, AWaitEndsAtItsBoundAndALateCallWritesOnlyWhatItOwns) {
    REQUIRE_TOOLKIT();
    // A bound of its own for a call that has begun, handed in (the mode's is long).
    acceptMainThreadCalls(std::chrono::milliseconds(300));
    std::atomic<unsigned char> exitFlag{0};
    // Owned by the calls: a call that outlives its waiter writes nothing freed.
    auto slowEnded = std::make_shared<std::atomic<bool>>(false);
    auto queuedRan = std::make_shared<std::atomic<bool>>(false);
    auto released = std::make_shared<std::atomic<bool>>(false);
    bool slowAnswered = true;
    bool queuedAnswered = true;
    std::thread worker;
    runLoopWithLimit(exitFlag, [&] {
        worker = std::thread([&, slowEnded, queuedRan, released] {
            // Runs until its waiter has given up on it, and on the call queued behind it.
            slowAnswered = runOnMainThread(
                [slowEnded, released] {
                    for (int i = 0; i < 2000 && !*released; ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    *slowEnded = true;
                },
                kCallLimitMs);
            // The loop is still inside the slow call: this one stays queued past its bound and
            // never runs.
            queuedAnswered = runOnMainThread([queuedRan] { *queuedRan = true; }, 20);
            *released = true;
            for (int i = 0; i < 500 && !*slowEnded; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            exitFlag = 1;
        });
    });
    worker.join();
    EXPECT_FALSE(slowAnswered);
    EXPECT_FALSE(queuedAnswered);
    EXPECT_TRUE(*slowEnded);
    EXPECT_FALSE(*queuedRan);
}

TEST(MainThreadCalls, ACallThatHasBegunIsWaitedForPastItsOwnBound) {
    REQUIRE_TOOLKIT();
    acceptMainThreadCalls();
    constexpr auto ownBound = std::chrono::milliseconds(2000);
    std::atomic<unsigned char> exitFlag{0};
    auto ended = std::make_shared<std::atomic<bool>>(false);
    bool answered = false;
    std::thread worker;
    runLoopWithLimit(exitFlag, [&] {
        worker = std::thread([&, ended] {
            const auto made = std::chrono::steady_clock::now();
            // Begins within its bound, then runs past it, as GTK's first clipboard request
            // does while it loads the toolkit's theme.
            answered = runOnMainThread(
                [ended, made, ownBound] {
                    std::this_thread::sleep_until(made + ownBound + std::chrono::milliseconds(300));
                    *ended = true;
                },
                static_cast<int>(ownBound.count()));
            exitFlag = 1;
        });
    });
    worker.join();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(*ended);
}

// ---------------------------------------------------------------------------------------
// The real binary in tray mode.

namespace {

// The binary in a temporary folder with a throwaway certificate, run on the test desktop (or
// on none), with its output in a file and its local log in the folder.
class TrayProcess {
public:
    explicit TrayProcess(bool withCertificate = true) {
        binary = dir.file("ondrel");
        std::filesystem::copy_file(ONDREL_EXECUTABLE, binary);
        std::filesystem::permissions(binary, std::filesystem::perms::owner_all);
        // The icon the build puts beside the binary goes with it.
        std::filesystem::copy_file(ONDREL_EXECUTABLE ".png", binary + ".png");
        if (withCertificate) {
            EXPECT_TRUE(testsupport::makeThrowawayCertificate(dir.path()));
        }
    }
    ~TrayProcess() { kill(); }
    TrayProcess(const TrayProcess&) = delete;
    TrayProcess& operator=(const TrayProcess&) = delete;

    // desktop null: no display and no session bus at all.
    void start(const std::vector<std::string>& args, const TestDesktop* desktop) {
        std::vector<std::string> env;
        for (char** at = environ; *at; ++at) {
            std::string entry = *at;
            std::string name = entry.substr(0, entry.find('='));
            if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" &&
                name != "DBUS_SESSION_BUS_ADDRESS" && name != "TMPDIR" && name != "NO_AT_BRIDGE" &&
                name != "PLEXA_CONSOLEERROR")
                env.push_back(entry);
        }
        env.push_back("TMPDIR=" + dir.path() + "/");
        env.push_back("PLEXA_CONSOLEERROR=" + dir.file("console_error.log"));
        env.push_back("NO_AT_BRIDGE=1");
        env.push_back("GIO_USE_VFS=local");
        env.push_back("GSETTINGS_BACKEND=memory");
        if (desktop) {
            env.push_back("DISPLAY=" + desktop->display());
            env.push_back("DBUS_SESSION_BUS_ADDRESS=" + desktop->busAddress());
        }
        std::vector<std::string> argv = {binary};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargs, cenv;
        for (std::string& a : argv)
            cargs.push_back(a.data());
        cargs.push_back(nullptr);
        for (std::string& e : env)
            cenv.push_back(e.data());
        cenv.push_back(nullptr);

        const std::string outPath = dir.file("output.txt");
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(out, 0);
        pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execve(binary.c_str(), cargs.data(), cenv.data());
            ::_exit(127);
        }
        ::close(out);
        done = false;
    }

    // Starts the binary on a port drawn free, with the arguments argsFor gives for it (it may
    // also write the folder's files for that port), and returns the port once the binary
    // listens on it or has ended. A port drawn free is free only until somebody binds it: a
    // binary that found it taken (by another test's server) starts again on another, twice at
    // most.
    int startOnFreePort(const std::function<std::vector<std::string>(int port)>& argsFor,
                        const TestDesktop* desktop) {
        int port = 0;
        for (int attempt = 0; attempt < 3; ++attempt) {
            port = testsupport::freeLoopbackPort();
            std::error_code ec;
            if (std::filesystem::is_regular_file(dir.file("ondrel.log"), ec))
                std::filesystem::remove(dir.file("ondrel.log"), ec);
            start(argsFor(port), desktop);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
            while (running() && !testsupport::listensOn(pid, port) &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (running() || output().find(" is already in use.") == std::string::npos)
                break;
        }
        return port;
    }

    pid_t processId() const { return pid; }
    const std::string& path() const { return binary; }
    std::string file(const std::string& name) const { return dir.file(name); }
    std::string output() const { return readIfThere(dir.file("output.txt")); }
    std::string log() const { return readIfThere(dir.file("ondrel.log")); }
    bool hasLog() const {
        std::error_code ec;
        return std::filesystem::exists(dir.file("ondrel.log"), ec);
    }

    bool running() {
        if (done || pid <= 0)
            return false;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            done = true;
        return !done;
    }

    // The exit status (0-255), or -1 when the process did not end in time (it is killed).
    int waitExit(int timeoutMs = 60000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (running()) {
            kill();
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    void kill() {
        if (running()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            done = true;
        }
    }

private:
    static std::string readIfThere(const std::string& path) {
        std::error_code ec;
        return std::filesystem::exists(path, ec) ? testsupport::readFile(path) : "";
    }

    testsupport::TempDir dir;
    std::string binary;
    pid_t pid = -1;
    int status = 0;
    bool done = true;
};

// Waits until the process shows its indicator with a menu on the bus; its bus name, or "".
std::string waitForIndicator(BusClient& host, TrayProcess& process,
                             int timeoutMs = BusClient::kStartWaitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline && process.running()) {
        std::string name = host.nameOf(process.processId());
        if (!name.empty() && host.menu(name).size() == 3)
            return name;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

// Waits until the menu item with the label has the check state.
bool waitForCheck(BusClient& host, const std::string& name, const std::string& label, int state) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const BusMenuItem& item : host.menu(name))
            if (item.label == label && item.toggleState == state)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool waitForLog(TrayProcess& process, const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (process.log().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string title(int port) {
    return "Ondrel 1.0.23 x64 | Port " + std::to_string(port);
}

const std::string versionReply = wireframes::Frame().i32(200).u8(1).text("1.0.23").bytes();

#define REQUIRE_DESKTOP() ASSERT_TRUE(desktop().ok()) << "no test desktop: " << desktop().error()

} // namespace

TEST(TrayBinary, ServesSwitchesTheLogAndQuitsFromTheMenu) {
    REQUIRE_DESKTOP();
    TrayProcess agent;
    const int port = agent.startOnFreePort(
        [](int port) {
            return std::vector<std::string>{"ondrel:?port=" + std::to_string(port) + "&locallog=1"};
        },
        &desktop());
    BusClient host(desktop().busAddress());
    ASSERT_TRUE(host.connected()) << host.error();
    const std::string name = waitForIndicator(host, agent);
    ASSERT_FALSE(name.empty()) << agent.output();

    EXPECT_EQ(host.itemProperty(name, "Id"), "tray-id");
    EXPECT_EQ(host.itemProperty(name, "Category"), "ApplicationStatus");
    EXPECT_EQ(host.itemProperty(name, "Status"), "Active");
    EXPECT_EQ(host.itemProperty(name, "IconName"), agent.path() + ".png");
    std::vector<BusMenuItem> items = host.menu(name);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].label, title(port));
    EXPECT_FALSE(items[0].enabled);
    EXPECT_EQ(items[1].label, "Local Log");
    EXPECT_TRUE(items[1].enabled);
    EXPECT_EQ(items[1].toggleType, "checkmark");
    EXPECT_EQ(items[1].toggleState, 1);
    EXPECT_EQ(items[2].label, "Quit");
    EXPECT_TRUE(items[2].enabled);

    // It serves over TLS while the indicator is shown; the request is logged.
    EXPECT_EQ(askVersion(port), versionReply);
    EXPECT_TRUE(waitForLog(agent, "SND Action (get-version)"));

    ASSERT_TRUE(host.click(name, "Local Log")) << host.error();
    EXPECT_TRUE(waitForCheck(host, name, "Local Log", 0));
    ASSERT_TRUE(waitForLog(agent, "Local Log has been DISABLED via the system tray.\n"));
    // Served, but not logged, while the log is off.
    EXPECT_EQ(askVersion(port), versionReply);

    ASSERT_TRUE(host.click(name, "Local Log")) << host.error();
    EXPECT_TRUE(waitForCheck(host, name, "Local Log", 1));
    ASSERT_TRUE(waitForLog(agent, "Ondrel is listening on port " + std::to_string(port) + "!\n"));

    ASSERT_TRUE(host.click(name, "Quit")) << host.error();
    EXPECT_EQ(agent.waitExit(), 0) << agent.output();

    const std::string log = withoutTimes(agent.log());
    EXPECT_TRUE(
        inOrder(log, {"Openning log file...\n", "Opening Ondrel...\n", banner,
                      "Ondrel has just started on port " + std::to_string(port) + "!\n\n",
                      "RCV Action (get-version)", "SND Action (get-version)",
                      "Local Log has been DISABLED via the system tray.\n",
                      "Openning log file...\n", "Local Log has been ENABLED via the system tray.\n",
                      banner, "Ondrel is listening on port " + std::to_string(port) + "!\n",
                      "Ondrel was closed via the system tray menu.\n", "Closing Ondrel...\n",
                      "Closing log file...\n"}));
    // Exactly one request reached the log: the one made while it was off did not.
    const std::string received = "RCV Action (get-version)";
    EXPECT_EQ(log.find(received, log.find(received) + 1), std::string::npos);
    const std::string closing = "Closing Ondrel...\nClosing log file...\n";
    ASSERT_GE(log.size(), closing.size());
    EXPECT_EQ(log.substr(log.size() - closing.size()), closing);
}

TEST(TrayBinary, ShowsTheIconBesideItsBinary) {
    REQUIRE_DESKTOP();
    TrayProcess agent;
    agent.startOnFreePort(
        [](int port) {
            return std::vector<std::string>{"--tray", "--port", std::to_string(port)};
        },
        &desktop());
    BusClient host(desktop().busAddress());
    const std::string name = waitForIndicator(host, agent);
    ASSERT_FALSE(name.empty()) << agent.output();

    // What the tray host is told to show is a picture it can load.
    const std::string icon = host.itemProperty(name, "IconName");
    EXPECT_EQ(icon, agent.path() + ".png");
    GError* error = nullptr;
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(icon.c_str(), &error);
    ASSERT_NE(picture, nullptr) << icon << ": " << (error ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(picture), 64);
    EXPECT_EQ(gdk_pixbuf_get_height(picture), 64);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(picture));
    g_object_unref(picture);

    ASSERT_TRUE(host.click(name, "Quit")) << host.error();
    EXPECT_EQ(agent.waitExit(), 0) << agent.output();
}

struct TrayStartCase {
    std::vector<std::string> args; // "PORT" stands for the port of the run
    bool localLog;
};

class TrayBinaryStart : public ::testing::TestWithParam<TrayStartCase> {};

TEST_P(TrayBinaryStart, ShowsPortAndLogStateUntilQuit) {
    REQUIRE_DESKTOP();
    TrayProcess agent;
    const int port = agent.startOnFreePort(
        [](int port) {
            std::vector<std::string> args = GetParam().args;
            for (std::string& arg : args) {
                std::size_t at = arg.find("PORT");
                if (at != std::string::npos)
                    arg.replace(at, 4, std::to_string(port));
            }
            return args;
        },
        &desktop());
    BusClient host(desktop().busAddress());
    const std::string name = waitForIndicator(host, agent);
    ASSERT_FALSE(name.empty()) << agent.output();
    std::vector<BusMenuItem> items = host.menu(name);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].label, title(port));
    EXPECT_EQ(items[1].toggleState, GetParam().localLog ? 1 : 0);
    EXPECT_EQ(askVersion(port), versionReply);

    ASSERT_TRUE(host.click(name, "Quit")) << host.error();
    EXPECT_EQ(agent.waitExit(), 0) << agent.output();
    if (GetParam().localLog) {
        EXPECT_TRUE(
            inOrder(withoutTimes(agent.log()),
                    {"Opening Ondrel...\n", banner,
                     "Ondrel has just started on port " + std::to_string(port) + "!\n\n",
                     "Ondrel was closed via the system tray menu.\n", "Closing Ondrel...\n"}));
    } else {
        EXPECT_FALSE(agent.hasLog());
        // Without the log the console says nothing of the start.
        EXPECT_EQ(agent.output().find("Ondrel has just started"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ModesAndOptions, TrayBinaryStart,
    ::testing::Values(TrayStartCase{{"-t", "--port=PORT"}, false},
                      TrayStartCase{{"--TRAY", "--port", "PORT", "--locallog", "1"}, true},
                      TrayStartCase{{"unknown-word", "--port", "PORT", "--locallog=0"}, false},
                      TrayStartCase{{"--port", "PORT"}, false},
                      TrayStartCase{{"ondrel:?locallog=1&port=PORT"}, true}));

TEST(TrayBinary, SettingsPortServesOnceAndWins) {
    REQUIRE_DESKTOP();
    TrayProcess agent;
    const int port = agent.startOnFreePort(
        [&agent](int port) {
            testsupport::writeFile(agent.file("ondrel.ini"),
                                   "[UPDATE]\nPORT=" + std::to_string(port) +
                                       "\n[AGENT]\nLOGJUMPSERVER=0\n");
            const int other = testsupport::freeLoopbackPort();
            return std::vector<std::string>{"ondrel:?port=" + std::to_string(other) +
                                            "&locallog=1"};
        },
        &desktop());
    BusClient host(desktop().busAddress());
    const std::string name = waitForIndicator(host, agent);
    ASSERT_FALSE(name.empty()) << agent.output();
    std::vector<BusMenuItem> items = host.menu(name);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].label, title(port));
    EXPECT_EQ(items[1].toggleState, 0);
    EXPECT_EQ(askVersion(port), versionReply);

    const std::string settings = testsupport::readFile(agent.file("ondrel.ini"));
    EXPECT_EQ(settings.find("PORT"), std::string::npos) << settings;
    EXPECT_NE(settings.find("LOGJUMPSERVER=0"), std::string::npos) << settings;

    ASSERT_TRUE(host.click(name, "Quit")) << host.error();
    EXPECT_EQ(agent.waitExit(), 0) << agent.output();
    EXPECT_FALSE(agent.hasLog());
}

TEST(TrayBinary, ALogThatCannotBeUsedShowsUnchecked) {
    REQUIRE_DESKTOP();
    TrayProcess agent;
    ASSERT_TRUE(std::filesystem::create_directory(agent.file("ondrel.log")));
    const int port = agent.startOnFreePort(
        [](int port) {
            return std::vector<std::string>{"ondrel:?port=" + std::to_string(port) + "&locallog=1"};
        },
        &desktop());
    BusClient host(desktop().busAddress());
    const std::string name = waitForIndicator(host, agent);
    ASSERT_FALSE(name.empty()) << agent.output();
    std::vector<BusMenuItem> items = host.menu(name);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].label, "Local Log");
    EXPECT_EQ(items[1].toggleState, 0);
    EXPECT_NE(agent.output().find("Local Log is OFF: " + agent.file("ondrel.log") +
                                  " is not a regular file\n"),
              std::string::npos)
        << agent.output();
    EXPECT_EQ(askVersion(port), versionReply);

    // Switching it on cannot work either: it says so again, and the mark stays off.
    ASSERT_TRUE(host.click(name, "Local Log")) << host.error();
    const std::string off = "Local Log is OFF: ";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string output;
    while ((output = agent.output()).find(off, output.find(off) + 1) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(output.find(off, output.find(off) + 1), std::string::npos) << output;
    EXPECT_TRUE(waitForCheck(host, name, "Local Log", 0));
    EXPECT_FALSE(agent.hasLog() && !std::filesystem::is_directory(agent.file("ondrel.log")));
    ASSERT_TRUE(host.click(name, "Quit")) << host.error();
    EXPECT_EQ(agent.waitExit(), 0) << agent.output();
}

TEST(TrayBinary, StopSignalsEndItLikeQuit) {
    REQUIRE_DESKTOP();
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        TrayProcess agent;
        const int port = agent.startOnFreePort(
            [](int port) {
                return std::vector<std::string>{"ondrel:?port=" + std::to_string(port) +
                                                "&locallog=1"};
            },
            &desktop());
        BusClient host(desktop().busAddress());
        ASSERT_FALSE(waitForIndicator(host, agent).empty()) << agent.output();
        EXPECT_EQ(askVersion(port), versionReply);
        // The worker logs a reply's SND line once it has sent it: the client may hold the
        // reply before the line is written.
        ASSERT_TRUE(waitForLog(agent, "SND Action (get-version)")) << agent.log();
        ::kill(agent.processId(), number);
        EXPECT_EQ(agent.waitExit(), 0) << agent.output();
        const std::string closed = std::string("Ondrel was closed by the signal ") +
                                   (number == SIGTERM  ? "SIGTERM"
                                    : number == SIGINT ? "SIGINT"
                                                       : "SIGHUP") +
                                   ".\n";
        const std::string log = withoutTimes(agent.log());
        EXPECT_TRUE(inOrder(log, {"SND Action (get-version)", closed,
                                  "Exiting Ondrel worker thread. Reason: Interrupted\n",
                                  "Closing Ondrel...\n", "Closing log file...\n"}));
    }
}

TEST(TrayBinary, WithoutADisplayTheTrayCannotStart) {
    TrayProcess agent;
    agent.startOnFreePort(
        [](int port) {
            return std::vector<std::string>{"-t", "--port", std::to_string(port), "--locallog",
                                            "1"};
        },
        nullptr);
    EXPECT_EQ(agent.waitExit(), 255) << agent.output();
    const std::string output = agent.output();
    EXPECT_NE(output.find("Could not initialize system tray icon!\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("Could not start!"), std::string::npos) << output;
    // The server had started: the application object's end stopped it and closed the log.
    EXPECT_TRUE(inOrder(withoutTimes(agent.log()),
                        {"Opening Ondrel...\n", banner, "Could not initialize system tray icon!\n",
                         "Closing Ondrel...\n", "Closing log file...\n"}));
    EXPECT_EQ(agent.log().find("Ondrel has just started"), std::string::npos);
}

TEST(TrayBinary, PortInUseFailsTheStart) {
    const int port = testsupport::freeLoopbackPort();
    agenttest::Listener busy(port);
    ASSERT_TRUE(busy.listening());
    TrayProcess agent;
    agent.start({"-t", "--port", std::to_string(port)}, nullptr);
    EXPECT_EQ(agent.waitExit(), 255) << agent.output();
    EXPECT_TRUE(inOrder(agent.output(),
                        {"Could not initialize Ondrel because port " + std::to_string(port) +
                         " is already in use. Please specify another one.\n"
                         "Could not initialize!\n"}));
    EXPECT_FALSE(agent.hasLog());
}

TEST(TrayBinary, MissingCertificateFailsTheStart) {
    TrayProcess agent(false);
    agent.startOnFreePort(
        [](int port) { return std::vector<std::string>{"ondrel:?port=" + std::to_string(port)}; },
        nullptr);
    EXPECT_EQ(agent.waitExit(), 255) << agent.output();
    const std::string output = agent.output();
    EXPECT_NE(output.find("Certificate file not find: " + agent.file("plexa_certificate.crt")),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Could not start!\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("system tray"), std::string::npos) << output;
}

// ---------------------------------------------------------------------------------------
// The whole mode in this process, on the test desktop.

TEST(TrayMode, EndsWhenTheWorkerEndsAndLeavesNothingBehind) {
    REQUIRE_TOOLKIT();
    ASSERT_TRUE(certificateBesideExecutable());
    ASSERT_FALSE(Settings().file.existKey("UPDATE", "PORT"));
    testsupport::TempDir logDir;
    ScopedEnv tmp("TMPDIR", logDir.path() + "/");
    const int port = testsupport::freeLoopbackPort();
    // Workers of earlier tests in this process have set the flag; this run starts afresh.
    bExit = 0;

    std::atomic<bool> modeReturned{false};
    std::string answer;
    std::vector<BusMenuItem> items;
    std::string iconName;
    bool stopped = false;
    std::thread client([&] {
        // The indicator comes after the server: once its menu is there, the mode serves.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        BusClient host(desktop().busAddress());
        const std::string self = g_dbus_connection_get_unique_name(toolkitBus);
        while ((items = host.menu(self)).size() != 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        answer = askVersion(port);
        iconName = host.itemProperty(self, "IconName");
        // The worker is asked to stop on the main thread, as console mode's "stop" does; it
        // ends, and the tray ends with it.
        stopped = runOnMainThread(
            [] {
                if (Agent* agent = dynamic_cast<Agent*>(application.load()))
                    agent->stop();
            },
            kCallLimitMs);
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!modeReturned && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!modeReturned) {
            ADD_FAILURE() << "tray mode did not end with its worker";
            bExit = 1;
        }
    });
    const int result = RunTray(
        {utils::path::executablePath(), "ondrel:?port=" + std::to_string(port) + "&locallog=1"});
    modeReturned = true;
    client.join();
    // The mode's end ended the process's TLS use, as it does before the process exits; this
    // process goes on talking TLS in later tests.
    static OSSL_PROVIDER* const keptProvider = OSSL_PROVIDER_load(nullptr, "default");
    ASSERT_NE(keptProvider, nullptr);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(answer, versionReply);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].label, title(port));
    EXPECT_EQ(items[1].toggleState, 1);
    EXPECT_EQ(iconName, utils::path::executablePath() + ".png");
    EXPECT_TRUE(stopped);

    EXPECT_EQ(bExit.load(), 1);
    EXPECT_EQ(loop_result.load(), -1);
    EXPECT_EQ(application.load(), nullptr);
    EXPECT_EQ(indicator, nullptr);
    EXPECT_EQ(tray.menu, nullptr);
    EXPECT_EQ(tray.iconPath, "");

    const std::string log = testsupport::readFile(
        logDir.file(utils::path::stem(utils::path::executablePath()) + ".log"));
    EXPECT_TRUE(inOrder(withoutTimes(log),
                        {"Openning log file...\n", "Opening Ondrel...\n", banner,
                         "Ondrel has just started on port " + std::to_string(port) + "!\n\n",
                         "RCV Action (get-version)", "SND Action (get-version)",
                         "Closing Ondrel...\n", "Closing log file...\n"}));
    EXPECT_EQ(log.find("via the system tray"), std::string::npos);
}
