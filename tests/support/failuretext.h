// What a call threw, as text, for tests that compare failure texts exactly.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "handlerexceptions.h"
#include "vxbase.h"

namespace testsupport {

// "file:line: message" of a DoAssert failure, what() of a standard exception (the handlers'
// own among them), "QuitException" for the quit handler's, "<none>" when nothing was thrown.
inline std::string failureText(const std::function<void()>& f) {
    try {
        f();
    } catch (tAssertException* e) {
        std::string text = std::string(e->file ? e->file : "") + ":" + std::to_string(e->line) +
                           ": " + (e->message ? e->message : "");
        delete e;
        return text;
    } catch (QuitException* e) {
        delete e;
        return "QuitException";
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<none>";
}

} // namespace testsupport
