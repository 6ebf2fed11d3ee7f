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

} // namespace

void requestText(std::shared_ptr<ClipboardAnswer> answer) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_request_text(clipboard, onText,
                               new std::shared_ptr<ClipboardAnswer>(std::move(answer)));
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
