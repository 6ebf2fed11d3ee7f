#include "trayindicator.h"

#include "agent.h"
#include "processstate.h"
#include "stopsignals.h"
#include "tlocallog.h"
#include "utils/string.h"
#include "vxbase.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace trayindicator {

tray_state tray;
AppIndicator* indicator = nullptr;
std::atomic<int> loop_result{0};

namespace {

constexpr const char* indicatorId = "tray-id";

// A call handed to the main thread, and what became of it. Shared by the waiting thread and
// the loop: a waiter that gave up leaves it to the loop, which still writes its end into it.
struct PendingCall {
    std::function<void()> call;
    bool begun = false;
    std::chrono::steady_clock::time_point beganAt;
    bool finished = false;
    bool refused = false;   // no loop will run it: its waiter does without
    bool abandoned = false; // the waiter gave up: a call not yet begun never runs
    std::exception_ptr error;
};

// Whether calls are taken: refused, queued for a loop that is about to run, or served by it.
// Queuing starts before the server takes requests, so a request that arrives during the start
// waits for the loop instead of finding no toolkit; every waiter is released by the loop's
// end, by refuseMainThreadCalls, or by its own bound.
enum class CallState { refused, waitingForLoop, serving };

std::mutex callsLock;
// Signalled when a call begins, has run or was refused, and when the loop begins to serve.
std::condition_variable callsFinished;
CallState callState = CallState::refused;
// While the state is waitingForLoop: when the start's bound ends.
std::chrono::steady_clock::time_point startBound;
// How long a call that has begun may take to end (acceptMainThreadCalls).
std::chrono::milliseconds runBound = kTrayStartWait;
// When the loop began to serve: a call's own bound counts from there at the earliest.
std::chrono::steady_clock::time_point servingSince;
// The thread that runs (or will run) the loop: it cannot wait for itself.
std::thread::id loopThread;
std::deque<std::shared_ptr<PendingCall>> queuedCalls;

// Main thread: runs the oldest queued call; false when there was none.
bool runQueuedCall() {
    std::shared_ptr<PendingCall> next;
    {
        std::lock_guard<std::mutex> guard(callsLock);
        if (queuedCalls.empty())
            return false;
        next = queuedCalls.front();
        queuedCalls.pop_front();
        if (next->abandoned)
            return true;
        next->begun = true;
        next->beganAt = std::chrono::steady_clock::now();
    }
    // Its waiter's bound is now the one of a call that has begun.
    callsFinished.notify_all();
    std::exception_ptr error;
    try {
        next->call();
    } catch (...) {
        error = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> guard(callsLock);
        next->error = error;
        next->finished = true;
    }
    callsFinished.notify_all();
    return true;
}

// One call per idle dispatch: a thread that keeps handing over calls cannot hold the loop
// inside one iteration, away from the toolkit's events and the loop's end.
gboolean onQueuedCall(gpointer) {
    runQueuedCall();
    return G_SOURCE_REMOVE;
}

void serveMainThreadCalls() {
    {
        std::lock_guard<std::mutex> guard(callsLock);
        callState = CallState::serving;
        loopThread = std::this_thread::get_id();
        servingSince = std::chrono::steady_clock::now();
    }
    // The waiters' bounds are their own from now on.
    callsFinished.notify_all();
}

// Refuses new calls, then runs those already accepted, so no thread is left waiting.
void closeMainThreadCalls() {
    {
        std::lock_guard<std::mutex> guard(callsLock);
        callState = CallState::refused;
        loopThread = std::thread::id();
    }
    while (runQueuedCall()) {
    }
}

} // namespace

TrayModeMenu::TrayModeMenu(int port, bool localLogOn, Agent* agent) {
    utils::string::sprintf(titleText, "Ondrel %s %s | Port %d", ondrelVersion, ondrelArchitecture,
                           port);
    entries[0] = {titleText.c_str(), 1, 0, nullptr, nullptr, nullptr};
    entries[1] = {"Local Log", 0, localLogOn ? 1 : 0, toggle_locallog, agent, nullptr};
    entries[2] = {"Quit", 0, 0, quit_tray, agent, nullptr};
    entries[3] = {nullptr, 0, 0, nullptr, nullptr, nullptr};
}

GtkMenu* _tray_menu(tray_menu* menu) {
    GtkWidget* shell = gtk_menu_new();
    for (tray_menu* entry = menu; entry && entry->label; ++entry) {
        GtkWidget* item;
        if (std::strcmp(entry->label, "-") == 0) {
            item = gtk_separator_menu_item_new();
        } else {
            if (entry->subMenu) {
                item = gtk_menu_item_new_with_label(entry->label);
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item),
                                          GTK_WIDGET(_tray_menu(entry->subMenu)));
            } else {
                item = gtk_check_menu_item_new_with_label(entry->label);
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry->checkMark != 0);
            }
            gtk_widget_set_sensitive(item, entry->isDisabled == 0);
            if (entry->onActivate)
                g_signal_connect(item, "activate", G_CALLBACK(_tray_menu_cb), entry);
        }
        gtk_widget_show(item);
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), item);
    }
    return GTK_MENU(shell);
}

namespace {

// The application object an action works on, null for none.
Agent* agentOf(const tray_menu* entry) {
    return entry ? static_cast<Agent*>(entry->userData) : nullptr;
}

} // namespace

void _tray_menu_cb(GtkMenuItem*, void* entry) {
    tray_menu* activated = static_cast<tray_menu*>(entry);
    if (activated->onActivate)
        activated->onActivate(activated);
}

void quit_tray(tray_menu* entry) {
    Agent* agent = agentOf(entry);
    if (agent && agent->isLocalLogEnabled())
        agent->writeLocalLog("Ondrel was closed via the system tray menu.\n", true);
    loop_result = -1;
}

namespace {

// A new menu, so that the check mark the indicator shows follows the state.
void showMenuAgain() {
    if (!indicator)
        return;
    app_indicator_set_icon(indicator, tray.iconPath.c_str());
    app_indicator_set_menu(indicator, _tray_menu(tray.menu));
}

} // namespace

void toggle_locallog(tray_menu* entry) {
    entry->checkMark = !entry->checkMark;
    const bool on = entry->checkMark != 0;
    showMenuAgain();

    Agent* agent = agentOf(entry);
    if (!agent || agent->isLocalLogEnabled() == on)
        return;
    if (!on) {
        agent->writeLocalLog("Local Log has been DISABLED via the system tray.\n", true);
        agent->setUseLocalLog(false);
        return;
    }
    agent->setUseLocalLog(true);
    if (!agent->isLocalLogEnabled()) {
        // The file cannot be used: the mark goes back to what the log is.
        entry->checkMark = 0;
        showMenuAgain();
        vxprintf("Local Log is OFF: %s\n", agent->getLocalLog()->whyNotWriting().c_str());
        return;
    }
    agent->writeLocalLog("Local Log has been ENABLED via the system tray.\n", true);
    PrintStartupBanner();
    std::string listening;
    utils::string::sprintf(listening, "Ondrel is listening on port %d!\n", agent->getPort());
    agent->writeLocalLog(listening.c_str(), true);
}

bool initTrayToolkit() {
    static bool ready = false;
    if (ready)
        return true;
    // Switching the locale here would race with the worker's own use of it.
    gtk_disable_setlocale();
    ready = gtk_init_check(nullptr, nullptr);
    return ready;
}

namespace {

// The session bus connection the indicator talks on, once it is up; null before and without
// one. Asked for the way the indicator asks (asynchronously, the same shared connection), so
// that no second connection or bus start is made for it.
GDBusConnection* indicatorBus = nullptr;

void onIndicatorBus(GObject*, GAsyncResult* result, gpointer) {
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (!bus)
        return;
    if (indicatorBus)
        g_object_unref(indicatorBus);
    indicatorBus = bus;
}

// How long the end of the indicator waits for the bus to take what is still queued for it.
constexpr auto kFlushLimit = std::chrono::seconds(2);

// Hands the bus what the connection still queues: the reply to the tray host's click that
// ended the loop, and the indicator's leaving. A process that ends right after would drop
// them, and the host would see its click fail ("recipient disconnected without replying").
// Bounded: a bus that reads nothing costs at most kFlushLimit.
void flushIndicatorBus() {
    if (!indicatorBus)
        return;
    // Owned with the callback too: after the bound it may still come, in a later iteration.
    auto flushed = std::make_shared<bool>(false);
    g_dbus_connection_flush(
        indicatorBus, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* done = static_cast<std::shared_ptr<bool>*>(data);
            g_dbus_connection_flush_finish(G_DBUS_CONNECTION(source), result, nullptr);
            **done = true;
            delete done;
        },
        new std::shared_ptr<bool>(flushed));
    const auto deadline = std::chrono::steady_clock::now() + kFlushLimit;
    while (!*flushed && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

void showTrayIndicator() {
    removeTrayIndicator();
    indicator = app_indicator_new(indicatorId, tray.iconPath.c_str(),
                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_icon(indicator, tray.iconPath.c_str());
    app_indicator_set_menu(indicator, _tray_menu(tray.menu));
    if (!indicatorBus)
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, onIndicatorBus, nullptr);
}

void removeTrayIndicator() {
    if (!indicator)
        return;
    g_object_unref(indicator);
    indicator = nullptr;
    flushIndicatorBus();
}

void acceptMainThreadCalls(std::chrono::milliseconds startWait) {
    std::lock_guard<std::mutex> guard(callsLock);
    if (callState == CallState::refused) {
        callState = CallState::waitingForLoop;
        startBound = std::chrono::steady_clock::now() + startWait;
        runBound = startWait;
    }
    loopThread = std::this_thread::get_id();
}

void refuseMainThreadCalls() {
    std::deque<std::shared_ptr<PendingCall>> waiting;
    {
        std::lock_guard<std::mutex> guard(callsLock);
        callState = CallState::refused;
        loopThread = std::thread::id();
        waiting.swap(queuedCalls);
        for (const std::shared_ptr<PendingCall>& pending : waiting)
            pending->refused = true;
    }
    callsFinished.notify_all();
}

void runTrayLoop(const std::atomic<unsigned char>& exitFlag) {
    loop_result = 0;
    serveMainThreadCalls();
    for (;;) {
        gtk_main_iteration_do(FALSE);
        if (loop_result != 0 || exitFlag.load() || stopsignals::received() != 0)
            break;
        // Resumes after a signal for the time that remains.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    loop_result = -1;
    closeMainThreadCalls();
}

bool runOnMainThread(const std::function<void()>& call, int timeoutMs) {
    std::unique_lock<std::mutex> guard(callsLock);
    if (callState == CallState::refused)
        return false;
    if (std::this_thread::get_id() == loopThread) {
        // Before its loop the main thread would wait for itself.
        if (callState != CallState::serving)
            return false;
        guard.unlock();
        call();
        return true;
    }
    auto pending = std::make_shared<PendingCall>();
    pending->call = call;
    queuedCalls.push_back(pending);
    // Wakes the loop's context; the call runs in its next iteration, or in its first one when
    // it has not started yet.
    g_idle_add(onQueuedCall, nullptr);
    const auto made = std::chrono::steady_clock::now();
    const std::chrono::milliseconds own(timeoutMs);
    while (!pending->finished && !pending->refused) {
        // A slow start is no reason to do without the toolkit: until the start's bound the call
        // waits for the loop, and then has its own time to begin in it. Once begun it may set
        // part of the toolkit up first, which is bounded as the start is.
        const auto until = pending->begun ? pending->beganAt + runBound
                           : callState == CallState::waitingForLoop
                               ? std::max(made + own, startBound)
                               : std::max(made, servingSince) + own;
        if (std::chrono::steady_clock::now() >= until) {
            // Still queued: it never runs. Already running: it ends into the shared record.
            pending->abandoned = true;
            return false;
        }
        callsFinished.wait_until(guard, until);
    }
    if (pending->refused)
        return false;
    if (pending->error)
        std::rethrow_exception(pending->error);
    return true;
}

} // namespace trayindicator
