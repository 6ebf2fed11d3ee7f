// What console output needs of the application object: its local-log switch and its writer.
// The application class derives from ApplicationLog and publishes itself in `application`
// while it exists; the base library only ever calls upward through this interface.
#pragma once

#include <atomic>

class ApplicationLog {
public:
    virtual bool isLocalLogEnabled() = 0;
    virtual void writeLocalLog(const char* text, bool timePrefix) = 0;

protected:
    ~ApplicationLog() = default;
};

// Null until the application object is made and again once it is gone; read on every
// console line from any thread.
extern std::atomic<ApplicationLog*> application;
