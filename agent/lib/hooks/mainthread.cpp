/*
 * Defines the published main-thread pointer and the clipboard requester that forwards to it.
 */
#include "mainthread.h"

std::atomic<MainThread*> mainThread{nullptr};

bool requestClipboardOnMainThread(std::shared_ptr<ClipboardAnswer> answer,
                                  std::chrono::steady_clock::time_point deadline) {
    // Loaded once, so the null check and the call see the same object.
    MainThread* main = mainThread.load();
    return main != nullptr && main->requestClipboardText(std::move(answer), deadline);
}
