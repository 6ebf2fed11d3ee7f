// What a call raised through DoAssert, for tests that compare failure texts.
#pragma once

#include <functional>
#include <string>

#include "vxbase.h"

namespace basetest {

// The message of the DoAssert failure that f raises: "<none>" when it raises none,
// "<null>" for a failure without a message.
inline std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (tAssertException* e) {
        std::string text = e->message ? e->message : "<null>";
        delete e;
        return text;
    }
    return "<none>";
}

} // namespace basetest
