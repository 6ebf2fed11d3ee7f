// THsmHook: the server of the terminal's Hsm slot. It runs the security-module messages (no
// module exists on this platform: the entry points of hsm.h give their fixed answers), the two
// messages that set the process-wide TLS client options (sslsetup.h), and the terminal's HTTPS
// requests with their credentials, last status and proxy settings (one HttpSession, kept for
// the terminal's whole life and shared with no other terminal).
//
// It remembers whether HSMINITIALIZE ran more recently than HSMFINALIZE, and then finalises the
// module when the terminal ends. Pass phrases and credentials are handed on, never printed,
// traced or logged. Used by the agent's worker thread only; an HTTPS request holds it until its
// transfer ends (its time-out, see httpclient.h).
#pragma once

#include "family_hsm.h"
#include "slot_Hsm.h"
#include "httpsession.h"
#include "resolver.h"

class TMessageHook;

class THsmHook : public families::HsmSlot {
public:
    // The terminal is not kept; the name lookups of its HTTPS requests count against lookups,
    // the terminal's share.
    THsmHook(TMessageHook* terminal, const tLookupShare& lookups);
    // Finalises the module when one was initialised, printing "HSMFinalize returned <n>".
    ~THsmHook() override;
    THsmHook(const THsmHook&) = delete;
    THsmHook& operator=(const THsmHook&) = delete;

    // Security-module messages, each one entry point of hsm.h. HSMINITIALIZE marks the module
    // initialised whatever it answers; HSMFINALIZE clears the mark.
    int exec(MESSAGE_VX_HSMINITIALIZE* message);
    int exec(MESSAGE_VX_HSMFINALIZE* message);
    int exec(MESSAGE_VX_HSMSLOTLIST* message);
    int exec(MESSAGE_VX_HSMOBJLIST* message);
    int exec(MESSAGE_VX_HSMMODULUS* message);
    int exec(MESSAGE_VX_HSMEXPONENT* message);
    // sValue: the signature's bytes in Base64.
    int exec(MESSAGE_VX_HSMPRIVSIGN* message);
    // The last field (sPass) carries the signature in Base64; line ends in it are skipped.
    int exec(MESSAGE_VX_HSMPRIVVERY* message);
    int exec(MESSAGE_VX_HSMGETCERTFILE* message);
    int exec(MESSAGE_VX_HSMGETKEYFILE* message);

    // The process-wide TLS client options: nTLS1 -1 keeps the TLS 1.0 to 1.2 switches, 1, 2
    // or 3 allows only TLS 1.0, 1.1 or 1.2, anything else none of them. HTTPSSLCLIENT sets the
    // try-protocols switch, HTTPSSLCLIENT2 sets it to lTryProtocols.
    int exec(MESSAGE_VX_HTTPSSLCLIENT* message);
    int exec(MESSAGE_VX_HTTPSSLCLIENT2* message);

    // HTTPS requests with the client certificate, key and key password of the message and the
    // credentials of HTTPSETPASS: lRet true when the transfer completed, whatever the HTTP
    // status; the status is kept for HTTPGETSTATUS. Traced when the agent's HTTP trace is on
    // while the local log is.
    int exec(MESSAGE_VX_HTTPSGET* message);
    int exec(MESSAGE_VX_HTTPSPOST* message);
    int exec(MESSAGE_VX_HTTPSETPASS* message);
    int exec(MESSAGE_VX_HTTPGETSTATUS* message);
    // Stored and answered; no request uses them.
    int exec(MESSAGE_VX_SETPROXY* message);
    int exec(MESSAGE_VX_SETNOPROXYFOR* message);

    bool moduleInitialized() const { return hsmInitialized; }
    // No security module is initialised (its end would finalise it) and the session holds no
    // credentials or proxy settings.
    bool holdsNothing() const override { return !hsmInitialized && http.holdsNothing(); }
    HttpSession& session() { return http; }

private:
    bool hsmInitialized = false;
    HttpSession http;
};
