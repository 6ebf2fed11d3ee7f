#include "mainthread.h"

std::atomic<MainThread*> mainThread{nullptr};
