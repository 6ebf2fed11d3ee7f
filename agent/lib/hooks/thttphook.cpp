/*
 * Sends each plain HTTP message through httpPlainGet or httpPlainPost with the terminal's lookup
 * share, then copies the headers, body, status code and status text into the reply.
 * httpRequestTrace also serves the HTTPS requests of THsmHook.
 */
#include "thttphook.h"

#include "agentsettings.h"
#include "applicationlog.h"
#include "messages_http.h"

namespace {

template <class Message> void answer(Message* message, HttpPlainReply reply) {
    message->cHeaderRet = reply.headers.c_str();
    message->cResponse = reply.body.c_str();
    // nError receives the HTTP status code itself.
    message->nError = reply.statusCode;
    message->cDescCode = reply.statusDesc.c_str();
}

} // namespace

HttpTrace httpRequestTrace() {
    // Both pointers are loaded afresh on each call; a null one turns the trace off instead of
    // failing.
    ApplicationLog* log = application.load();
    AgentSettings* settings = agentSettings.load();
    HttpTrace trace;
    trace.on =
        log != nullptr && settings != nullptr && log->isLocalLogEnabled() && settings->httpTrace();
    return trace;
}

int THttpHook::exec(MESSAGE_VX_HTTPCGET* message) {
    answer(message, httpPlainGet(message->curl, message->cGetParms, message->nTimeOut,
                                 message->aHeadStr, httpRequestTrace(), lookups));
    return 1;
}

int THttpHook::exec(MESSAGE_VX_HTTPCPOST* message) {
    answer(message, httpPlainPost(message->curl, message->cPostParms, message->nTimeOut,
                                  message->aHeadStr, lookups));
    return 1;
}
