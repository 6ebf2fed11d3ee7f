// The toolkit side of reading the clipboard in tray mode: asks GTK for the text of the
// CLIPBOARD selection and hands its answer to the shared ClipboardAnswer of the worker that
// waits for it (see clipboardtext.h).
#pragma once

#include <chrono>
#include <memory>

class ClipboardAnswer;

namespace trayclipboard {

// Starts GTK's request for the clipboard's text; returns at once, and the answer reaches
// `answer` from the main loop later: the text, or none once the answer's owner wait has passed
// and the loop has taken in whatever arrived until then. GTK gives up on an owner that does not
// answer after its own time-out, so every request ends and lets go of its share of the object.
// Main thread only, with the toolkit initialised.
void requestText(std::shared_ptr<ClipboardAnswer> answer);

// The clipboard requester of tray mode (a ClipboardRequester): hands requestText to the tray
// loop and waits for it to be made: until the deadline at most for the loop to take it up,
// then as long as the toolkit may take to set itself up (kTrayStartWait, trayindicator.h: the
// first request loads GTK's theme). During the mode's start it waits for the loop about to
// run as long as the start may take (kTrayStartWait too), and the deadline's time counts from
// the loop's start. False in console mode (no loop serves the main thread), when the toolkit
// did not start, and when the time ran out. Any thread.
bool requestOnMainThread(std::shared_ptr<ClipboardAnswer> answer,
                         std::chrono::steady_clock::time_point deadline);

} // namespace trayclipboard
