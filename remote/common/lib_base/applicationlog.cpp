/*
 * Holds the single definition of the application pointer, initially null.
 */
#include "applicationlog.h"

std::atomic<ApplicationLog*> application{nullptr};
