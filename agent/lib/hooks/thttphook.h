// THttpHook: the terminal's plain HTTP requests: HTTPCGET and HTTPCPOST make one GET or POST
// from the user's machine (header lines Name|value, no client certificate, no credentials) and
// answer the response header text, the body, the status code and its text. The transfer is in
// agent/lib/httpsession; nothing keeps state between requests. Their name lookups count against
// the terminal's share of the lookup slots. The terminal serves the family (families.txt). Used
// by the agent's worker thread only; a request holds it until the transfer ends (its time-out,
// see httpclient.h).
#pragma once

#include "family_http.h"
#include "httpsession.h"
#include "terminalstate.h"

class THttpHook : public families::http::Routing {
public:
    explicit THttpHook(const TerminalState& terminal) : lookups{terminal.lookups} {}

    // A GET of curl (with "?" and cGetParms when they are not empty), traced when the agent's
    // HTTP trace is on while the local log is.
    int exec(MESSAGE_VX_HTTPCGET* message);
    // A POST of cPostParms to curl as it is; never traced.
    int exec(MESSAGE_VX_HTTPCPOST* message);

private:
    const HttpLookups lookups;
};

// The trace of an HTTP request: on when the agent's HTTP trace switch is on while its local log
// is, off without an application object; the blocks go to the console and the local log.
HttpTrace httpRequestTrace();
