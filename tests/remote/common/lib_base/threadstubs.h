// The identity and control operations every tThread subclass must supply, answered with
// nothing, for test threads that care only about their work.
#pragma once

#include "threads.h"

template <class Base> class ThreadStubs : public Base {
public:
    using Base::Base;
    char const* clName() override { return "TestThread"; }
    unsigned char isMonitorEnabled() override { return 0; }
    void SendUserMsg(tString&) override {}
    void ClearUserMsgList() override {}
    void DoAppKill() override {}
    void DoKill() override {}
    char const* ComputerName() override { return ""; }
    char const* UserName() override { return ""; }
};
