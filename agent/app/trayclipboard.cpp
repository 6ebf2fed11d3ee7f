#include "trayclipboard.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <limits>

#include "clipboardtext.h"
#include "trayindicator.h"

namespace trayclipboard {

namespace {

// GTK's callback: the request's share of the answer travels as its user data and is let go
// here, whether or not the worker still waits.
void onText(GtkClipboard* /*clipboard*/, const gchar* text, gpointer data) {
    auto* answer = static_cast<std::shared_ptr<ClipboardAnswer>*>(data);
    (*answer)->deliver(text);
    delete answer;
}

// The owner's wait has passed: no answer, unless its text came first.
gboolean onOwnerWaitPassed(gpointer data) {
    (*static_cast<std::shared_ptr<ClipboardAnswer>*>(data))->deliver(nullptr);
    return G_SOURCE_REMOVE;
}

void letGo(gpointer data) {
    delete static_cast<std::shared_ptr<ClipboardAnswer>*>(data);
}

} // namespace

void requestText(std::shared_ptr<ClipboardAnswer> answer) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_request_text(clipboard, onText, new std::shared_ptr<ClipboardAnswer>(answer));
    // At the lowest priority the loop runs only when nothing else is ready, so it takes in
    // every X event that has arrived (the owner's answer among them) before it says "none".
    // A loop busy with other work (the indicator's start, on a loaded desktop, has taken over
    // a second) then costs no answer that came in time.
    const auto ownerWait = static_cast<guint>(answer->ownerWait().count());
    g_timeout_add_full(G_PRIORITY_LOW, ownerWait, onOwnerWaitPassed,
                       new std::shared_ptr<ClipboardAnswer>(std::move(answer)), letGo);
}

bool requestOnMainThread(std::shared_ptr<ClipboardAnswer> answer,
                         std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0)
        return false;
    return trayindicator::runOnMainThread(
        [answer] { requestText(answer); },
        static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max())));
}

} // namespace trayclipboard
