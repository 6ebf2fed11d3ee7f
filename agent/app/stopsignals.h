// SIGTERM, SIGINT and SIGHUP end the agent as "quit" does. The handler only records the first
// one and wakes the main thread; the mode's loop sees it, and the stop sequence runs there as
// on a quit: the worker finishes the request at hand, the terminals end (spool files of
// unfinished jobs go), the local log gets its closing lines, and the status is 0. A second one
// while stopping ends the process at once, as the signal does without a handler.
#pragma once

namespace stopsignals {

// Installs the handlers, once; called by the entry point before a mode that serves.
void install();
// The first stop signal received, 0 while none.
int received();
// Becomes readable once a stop signal has arrived, for a poll that waits for input; -1 before
// install.
int wakeDescriptor();
// "SIGTERM", "SIGINT" or "SIGHUP".
const char* name(int number);

} // namespace stopsignals
