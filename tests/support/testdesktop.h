// A desktop for the tray tests: an X server without a screen (Xvfb) on a display number it
// picks itself, and a private D-Bus session bus that can start no services. Both are ended
// with the object. BusClient talks to the bus like a tray host does: it finds a process's
// indicator, reads its menu and clicks its items.
#pragma once

#include "testsupport.h"

#include <gio/gio.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace traytest {

// Starts argv with its standard streams on /dev/null and fd 3 on a pipe, and reads the first
// line the program writes there. Returns the pid (-1 on failure, the program then ended). A
// program that fails ends its pipe at once; the bound is for one that hangs, and generous: 16
// desktops starting at once on a busy machine have taken over 15 s to report.
inline pid_t spawnReporting(const std::vector<std::string>& argv, std::string& line,
                            int timeoutMs = 120000) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return -1;
    std::vector<std::string> args = argv;
    std::vector<char*> cargs;
    for (std::string& a : args)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::dup2(report[1], 3);
        ::setpgid(0, 0);
        ::execvp(cargs[0], cargs.data());
        ::_exit(127);
    }
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return -1;
    }
    line.clear();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        struct pollfd wait = {report[0], POLLIN, 0};
        if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) <= 0)
            break;
        char c;
        if (::read(report[0], &c, 1) != 1 || c == '\n')
            break;
        line += c;
    }
    ::close(report[0]);
    if (line.empty()) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// Ends a helper program: SIGTERM, then SIGKILL when it does not go within two seconds.
inline void endProgram(pid_t& pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

class TestDesktop {
public:
    TestDesktop() {
        std::string number;
        // -noreset: one server state for the whole test, whatever clients come and go (by
        // default the server starts over each time its last client leaves, as a clipboard
        // probe does before the owner or the agent is connected).
        xServer = spawnReporting({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset",
                                  "-screen", "0", "640x480x24"},
                                 number);
        if (xServer < 0) {
            failure = "Xvfb did not start";
            return;
        }
        xDisplay = ":" + number;

        // A session bus of its own that activates nothing: no accessibility bus, no settings
        // daemon, nothing that could outlive the test.
        const std::string config = dir.file("bus.conf");
        testsupport::writeFile(
            config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                    "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                    "<busconfig>\n"
                    "  <type>session</type>\n"
                    "  <listen>unix:dir=" +
                        dir.path() +
                        "</listen>\n"
                        "  <auth>EXTERNAL</auth>\n"
                        "  <policy context=\"default\">\n"
                        "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                        "    <allow eavesdrop=\"true\"/>\n"
                        "    <allow own=\"*\"/>\n"
                        "  </policy>\n"
                        "</busconfig>\n");
        bus = spawnReporting(
            {"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=3"}, address);
        if (bus < 0)
            failure = "dbus-daemon did not start";
    }

    ~TestDesktop() {
        endProgram(bus);
        thaw();
        endProgram(xServer);
    }

    TestDesktop(const TestDesktop&) = delete;
    TestDesktop& operator=(const TestDesktop&) = delete;

    bool ok() const { return failure.empty(); }
    const std::string& error() const { return failure; }
    const std::string& display() const { return xDisplay; }
    const std::string& busAddress() const { return address; }

    // The X server stops answering (SIGSTOP) until thaw(): a program that connects meanwhile
    // waits in its connection's set-up, as on a desktop too busy to answer, and the clients
    // already connected wait for their replies.
    void freeze() {
        if (xServer > 0)
            ::kill(xServer, SIGSTOP);
    }
    void thaw() {
        if (xServer > 0)
            ::kill(xServer, SIGCONT);
    }

private:
    testsupport::TempDir dir;
    pid_t xServer = -1;
    pid_t bus = -1;
    std::string xDisplay;
    std::string address;
    std::string failure;
};

// xclip holding the CLIPBOARD selection of the display with a text, in the foreground, until
// it ends.
class ClipboardOwner {
public:
    ClipboardOwner(const std::string& display, const std::string& text) : display(display) {
        testsupport::writeFile(dir.file("text"), text);
        std::vector<std::string> env = {"DISPLAY=" + display, "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (std::string& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        const char* argv[] = {"xclip", "-selection", "clipboard", "-quiet", "-i", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, dir.file("text").c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid, "xclip", &actions, nullptr, const_cast<char* const*>(argv),
                         envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Owned once another client reads the text back: a read of the agent then needs no
        // more than the owner's answer. Bounded generously, for a busy machine.
        const std::string out = dir.file("out");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (pid > 0 && !owning && std::chrono::steady_clock::now() < deadline) {
            testsupport::run("DISPLAY=" + display +
                             " timeout 30 xclip -selection clipboard -o > '" + out +
                             "' 2>/dev/null");
            owning = testsupport::readFile(out) == text;
            if (!owning)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~ClipboardOwner() { end(); }

    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    bool ready() const { return owning; }
    // The owner stops answering (SIGSTOP) until thaw().
    void freeze() { ::kill(pid, SIGSTOP); }
    void thaw() { ::kill(pid, SIGCONT); }
    void end() {
        if (pid <= 0)
            return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

private:
    testsupport::TempDir dir;
    std::string display;
    pid_t pid = -1;
    bool owning = false;
};

// One item of an indicator's menu as the tray host sees it.
struct BusMenuItem {
    int id = 0;
    std::string label;
    bool enabled = true;
    bool visible = true;
    std::string toggleType;
    int toggleState = -1;
};

// A connection of its own to the desktop's bus, as a tray host has.
class BusClient {
public:
    static constexpr const char* itemPath = "/org/ayatana/NotificationItem/tray_id";
    // How long a host waits for what a process shows once it starts: generous, for a busy
    // machine, where a tray's start has taken over 20 s. Nothing waits it out when all is well.
    static constexpr int kStartWaitMs = 90000;
    // How long one call waits for its reply (GLib's own default is 25 s).
    static constexpr int kCallWaitMs = 60000;

    explicit BusClient(const std::string& address) {
        GError* error = nullptr;
        connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (error) {
            lastError = error->message;
            g_error_free(error);
        }
    }
    ~BusClient() {
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
    }
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    bool connected() const { return connection != nullptr; }
    const std::string& error() const { return lastError; }

    // The unique bus name of the process, "" while it has none.
    std::string nameOf(pid_t pid) {
        GVariant* names = call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "ListNames", nullptr, "(as)");
        if (!names)
            return "";
        std::string found;
        GVariantIter* iter;
        const char* name;
        g_variant_get(names, "(as)", &iter);
        while (found.empty() && g_variant_iter_loop(iter, "&s", &name)) {
            if (name[0] != ':')
                continue;
            GVariant* owner =
                call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "GetConnectionUnixProcessID", g_variant_new("(s)", name), "(u)");
            if (!owner)
                continue;
            guint32 ownerPid = 0;
            g_variant_get(owner, "(u)", &ownerPid);
            if (static_cast<pid_t>(ownerPid) == pid)
                found = name;
            g_variant_unref(owner);
        }
        g_variant_iter_free(iter);
        g_variant_unref(names);
        return found;
    }

    // A text property of the indicator (Id, Category, Status, IconName...), "" when absent.
    std::string itemProperty(const std::string& name, const char* property) {
        GVariant* value =
            call(name.c_str(), itemPath, "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", "org.kde.StatusNotifierItem", property), "(v)");
        if (!value)
            return "";
        GVariant* inner;
        g_variant_get(value, "(v)", &inner);
        std::string text;
        if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) ||
            g_variant_is_of_type(inner, G_VARIANT_TYPE_OBJECT_PATH))
            text = g_variant_get_string(inner, nullptr);
        g_variant_unref(inner);
        g_variant_unref(value);
        return text;
    }

    // Waits until the process has its indicator on the bus (it is put there once the
    // process's own connection is up); false when it did not come in time.
    bool waitForItem(const std::string& name, int timeoutMs = kStartWaitMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (itemProperty(name, "Id").empty()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Waits until the process has a name on the bus: it connects on its own time, after it
    // made its indicator. "" when it did not come in time.
    std::string waitForNameOf(pid_t pid, int timeoutMs = kStartWaitMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string name;
        while ((name = nameOf(pid)).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return name;
    }

    // Waits until the indicator serves a menu of `count` items, and gives them; empty when it
    // did not in time. The item names its menu before the menu's own object is on the bus (the
    // menu server connects by itself), so a host that reads at once may find no object there.
    std::vector<BusMenuItem> waitForMenu(const std::string& name, std::size_t count,
                                         int timeoutMs = kStartWaitMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::vector<BusMenuItem> items;
        while ((items = menu(name)).size() != count) {
            if (std::chrono::steady_clock::now() >= deadline)
                return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return items;
    }

    // The top level of the indicator's menu; empty when it cannot be read.
    std::vector<BusMenuItem> menu(const std::string& name) {
        std::vector<BusMenuItem> items;
        const std::string menuPath = itemProperty(name, "Menu");
        if (menuPath.empty())
            return items;
        GVariant* layout =
            call(name.c_str(), menuPath.c_str(), "com.canonical.dbusmenu", "GetLayout",
                 g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
        if (!layout)
            return items;
        GVariant* root = g_variant_get_child_value(layout, 1);
        GVariant* children = g_variant_get_child_value(root, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            BusMenuItem item;
            GVariant* properties;
            g_variant_get(child, "(i@a{sv}@av)", &item.id, &properties, nullptr);
            const char* text;
            gboolean flag;
            gint32 state;
            if (g_variant_lookup(properties, "label", "&s", &text))
                item.label = text;
            if (g_variant_lookup(properties, "enabled", "b", &flag))
                item.enabled = flag;
            if (g_variant_lookup(properties, "visible", "b", &flag))
                item.visible = flag;
            if (g_variant_lookup(properties, "toggle-type", "&s", &text))
                item.toggleType = text;
            if (g_variant_lookup(properties, "toggle-state", "i", &state))
                item.toggleState = state;
            items.push_back(item);
            g_variant_unref(properties);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(root);
        g_variant_unref(layout);
        return items;
    }

    // Clicks the item with the label, as a tray host does when the user chooses it.
    bool click(const std::string& name, const std::string& label) {
        const std::string menuPath = itemProperty(name, "Menu");
        for (const BusMenuItem& item : menu(name)) {
            if (item.label != label)
                continue;
            GVariant* done = call(
                name.c_str(), menuPath.c_str(), "com.canonical.dbusmenu", "Event",
                g_variant_new("(isvu)", item.id, "clicked", g_variant_new_int32(0), 0u), nullptr);
            if (!done)
                return false;
            g_variant_unref(done);
            return true;
        }
        lastError = "no menu item " + label;
        return false;
    }

private:
    GVariant* call(const char* destination, const char* path, const char* interface,
                   const char* method, GVariant* parameters, const char* replyType) {
        if (!connection)
            return nullptr;
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(connection, destination, path, interface, method,
                                        parameters, replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, kCallWaitMs, nullptr, &error);
        if (error) {
            lastError = error->message;
            g_error_free(error);
        }
        return reply;
    }

    GDBusConnection* connection = nullptr;
    std::string lastError;
};

} // namespace traytest
