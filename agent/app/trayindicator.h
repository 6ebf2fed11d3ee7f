// The tray indicator of tray mode: the menu description, the toolkit menu built from it, the
// indicator that shows it in the desktop's system tray, the two menu actions ("Local Log" and
// "Quit"), the main thread's loop, and the way other threads get a call run inside that loop.
//
// Everything that touches the toolkit runs on the main thread. A worker that needs the
// toolkit (the clipboard) hands its call to runOnMainThread and waits for it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

typedef struct _GtkMenu GtkMenu;
typedef struct _GtkMenuItem GtkMenuItem;
typedef struct _AppIndicator AppIndicator;
class Agent;

namespace trayindicator {

// One entry of a menu description; a null label ends the list.
struct tray_menu {
    // The item's text; "-" makes a separator.
    const char* label;
    // Non-zero: the item is shown insensitive.
    int isDisabled;
    // Non-zero: the check mark is set.
    int checkMark;
    // Called with the entry when the item is activated; null: no action.
    void (*onActivate)(tray_menu* entry);
    // What the action works on: the mode's menu gives its two actions the application object
    // (null: they only show their mark and end the loop).
    void* userData;
    // Non-null: the item opens this submenu.
    tray_menu* subMenu;
};

// What the indicator shows. Set before the indicator is made; the menu list outlives it.
struct tray_state {
    std::string iconPath;
    tray_menu* menu = nullptr;
};

extern tray_state tray;
// The indicator while it is shown, else null.
extern AppIndicator* indicator;
// 0 while the loop may run; -1 once "Quit" was chosen or the loop ended.
extern std::atomic<int> loop_result;

// The tray mode's own menu: the disabled title "Ondrel <version> <architecture> | Port
// <port>", the check item "Local Log" and "Quit", whose actions act on `agent` (borrowed: it
// outlives the menu). The entries point into the object, so it stays where it was made.
class TrayModeMenu {
public:
    TrayModeMenu(int port, bool localLogOn, Agent* agent);
    TrayModeMenu(const TrayModeMenu&) = delete;
    TrayModeMenu& operator=(const TrayModeMenu&) = delete;

    tray_menu* list() { return entries; }
    const std::string& title() const { return titleText; }

private:
    std::string titleText;
    tray_menu entries[4];
};

// A new toolkit menu for the list, every item shown.
GtkMenu* _tray_menu(tray_menu* menu);
// The "activate" handler of an item: the entry's action with the entry.
void _tray_menu_cb(GtkMenuItem* item, void* entry);

// "Quit": notes the end in the local log of the entry's application object and ends the loop.
void quit_tray(tray_menu* entry);
// "Local Log": flips the check mark, shows it, and switches the local log of the entry's
// application object; a log file that cannot be used leaves the mark off, and one line says
// why.
void toggle_locallog(tray_menu* entry);

// Initialises the toolkit on the main thread, once; false when no desktop is available. The
// process keeps its locale: the worker may already run, and the agent's number and letter-case
// rules stay those of console mode.
bool initTrayToolkit();

// Makes the indicator "tray-id" with tray.iconPath and a menu built from tray.menu, and shows
// it. The toolkit must be initialised.
void showTrayIndicator();
// Removes the indicator from the tray, if one is shown, and waits (at most 2 s, serving the
// toolkit meanwhile) until the session bus has taken what is still queued for it: the reply to
// a click of "Quit" must reach the tray host before the process ends.
void removeTrayIndicator();

// Calls to the main thread: refused until acceptMainThreadCalls, then queued until the tray
// loop serves them, run while it runs, and refused again once it has ended (those still queued
// at its end run first) or once refuseMainThreadCalls gave up on the loop.

// How long the toolkit may take to get going. A call made during the mode's start waits this
// long for the loop, counted from acceptMainThreadCalls: the toolkit's start (its connection to
// the X server, its modules, GDK's probe of GL) takes a fraction of a second on a quiet desktop,
// but seconds while many programs start at once: a measurement, not a bound, of 16 desktops
// starting together on 8 busy cores had up to 10.7 s, and later runs may take longer; this
// bound is about three times that. And a call that has begun may take this long to end: the
// first call of a kind sets part of the toolkit up (GTK's first clipboard request loads its
// theme: over 3 s on a loaded desktop under the sanitizers). Longer than this bound is a
// toolkit that hangs (an X server that does not answer); the calls that waited give up, and a
// hung start holds the worker this long once, not once per call.
constexpr std::chrono::milliseconds kTrayStartWait{30000};

// Main thread, before the server takes requests: calls made from now on wait for the loop
// instead of being refused, until startWait has passed at most (then each within its own
// bound); startWait also bounds a call that has begun (see kTrayStartWait).
void acceptMainThreadCalls(std::chrono::milliseconds startWait = kTrayStartWait);
// Main thread, when the loop will not run (the toolkit did not start): the calls waiting for
// it are refused, and so are later ones. Their callers do without the toolkit.
void refuseMainThreadCalls();

// The main thread's loop: one non-blocking toolkit iteration, then a sleep of 10
// milliseconds, until loop_result is set, exitFlag is, or a stop signal has arrived
// (stopsignals.h); loop_result is -1 afterwards. Calls handed to runOnMainThread are served
// while it runs, those queued before it in its first iterations.
void runTrayLoop(const std::atomic<unsigned char>& exitFlag);

// Runs call on the main thread inside the tray loop and waits until it has run: timeoutMs at
// most for it to begin, then until it ends, as long as the toolkit may take to get going
// (kTrayStartWait) at most; an exception it throws is thrown here. Called on the main thread
// while the loop runs, it runs at once. Made before the loop starts (after
// acceptMainThreadCalls) it waits for the loop as long as the start may take (the start's
// bound, when that is longer than timeoutMs), and its own timeoutMs counts from the loop's
// start. False, without running it, when no tray loop serves or will serve the main thread
// (console mode, a toolkit that did not start, after the loop ended, or on the main thread
// before its loop): the caller must then do without the toolkit. False as well when the time
// ran out (see MainThread::runOnMainThread).
bool runOnMainThread(const std::function<void()>& call, int timeoutMs);

} // namespace trayindicator
