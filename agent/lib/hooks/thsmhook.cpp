/*
 * Routes the security-module, TLS-option and HTTPS messages to the entry points of hsm.h, to
 * sslsetup.h and to the hook's HttpSession, converting fields between tString and what each call
 * takes. Signatures cross the wire in Base64 both ways. The state kept between messages is the
 * initialised flag and the session's credentials, last status and proxy settings.
 */
#include "thsmhook.h"

#include <string>

#include "messages_hsm.h"
#include "hsm.h"
#include "sslsetup.h"
#include "thttphook.h"
#include "utils/base64.h"
#include "vxbase.h"

namespace {

// A field's characters as a NUL-terminated text the entry points may take as char*.
std::string text(const tString& field) {
    // Built from Length(), not up to a first NUL, so embedded NULs are kept; std::string adds its
    // own terminator after them.
    return std::string(field.c_str(), static_cast<size_t>(field.Length()));
}

// The bytes a Base64 field carries; line ends that a client wrapped it with are skipped.
tString base64Bytes(const tString& field) {
    // A field wrapped with CR or LF decodes the same as the unwrapped text; any other character,
    // spaces included, reaches the decoder unchanged.
    std::string encoded;
    for (char c : text(field))
        if (c != '\r' && c != '\n')
            encoded += c;
    const std::string bytes = utils::base64::decode<std::string>(encoded);
    return tString(bytes.data(), static_cast<unsigned char>(0), bytes.size());
}

// A template because the GET and POST messages are different types with the same reply field
// names.
template <class Reply> void answer(Reply* message, HttpSession::Reply reply) {
    message->lRet = reply.ok;
    message->sMsgOut = reply.body.c_str();
    message->sHeaderOut = reply.headers.c_str();
}

} // namespace

THsmHook::THsmHook(TMessageHook* terminal, const tLookupShare& lookups)
    : families::HsmSlot(terminal), http(HttpLookups{lookups}) {}

// A terminal that sent HSMFINALIZE itself, or never initialised, makes no call here at its end.
THsmHook::~THsmHook() {
    if (hsmInitialized)
        vxprintf("HSMFinalize returned %d\n", HSMFinalize());
}

int THsmHook::exec(MESSAGE_VX_HSMINITIALIZE* message) {
    message->nRet = HSMInitialize(message->sModule);
    // Set even when nRet reports failure, so the destructor will still call HSMFinalize.
    hsmInitialized = true;
    return 1;
}

int THsmHook::exec(MESSAGE_VX_HSMFINALIZE* message) {
    message->nRet = HSMFinalize();
    hsmInitialized = false;
    return 1;
}

int THsmHook::exec(MESSAGE_VX_HSMSLOTLIST* message) {
    HSMSlotList(message->aRet);
    return 1;
}

int THsmHook::exec(MESSAGE_VX_HSMOBJLIST* message) {
    HSMObjList(message->nSlot, message->sPass, message->aRet);
    return 1;
}

int THsmHook::exec(MESSAGE_VX_HSMMODULUS* message) {
    std::string password = text(message->sPass);
    // The copy lives until the handler returns, so the char* stays valid for the whole call.
    message->lRet = HSMModulus(message->sValue, message->sKey, password.data()) != 0;
    return 1;
}

int THsmHook::exec(MESSAGE_VX_HSMEXPONENT* message) {
    std::string password = text(message->sPass);
    message->lRet = HSMExponent(message->sValue, message->sKey, password.data()) != 0;
    return 1;
}

int THsmHook::exec(MESSAGE_VX_HSMPRIVSIGN* message) {
    const tString signature = HSMPrivSignature(message->sKey, message->sInfo, message->nType,
                                               message->sError, message->sPass);
    // The length comes from Length(), so zero bytes inside the signature are encoded too rather
    // than ending it.
    message->sValue =
        utils::base64::encode(reinterpret_cast<const unsigned char*>(signature.c_str()),
                              static_cast<size_t>(signature.Length()))
            .c_str();
    return 1;
}

int THsmHook::exec(MESSAGE_VX_HSMPRIVVERY* message) {
    message->lRet = HSMPrivVerify(message->sKey, message->sData, message->nType, message->sError,
                                  base64Bytes(message->sPass)) != 0;
    return 1;
}

int THsmHook::exec(MESSAGE_VX_HSMGETCERTFILE* message) {
    std::string password = text(message->sPass);
    message->lRet = HSMGetCertFile(message->sKey, message->sDest, password.data()) != 0;
    return 1;
}

int THsmHook::exec(MESSAGE_VX_HSMGETKEYFILE* message) {
    message->lRet = HSMGetKeyFile(message->sSlotCert.c_str(), message->sDest.c_str(),
                                  message->sPass.c_str(), PUBLIC_KEY_FORMAT_DEFAULT) != 0;
    return 1;
}

int THsmHook::exec(MESSAGE_VX_HTTPSSLCLIENT* message) {
    setSSLClientOptions(message->nSSL2, message->nSSL3, message->nTLS1, message->sPass,
                        message->sCert, message->sKey, message->nHSM, message->nVerbose,
                        message->nBugs, message->nState, message->sCACert, 1);
    return 1;
}

int THsmHook::exec(MESSAGE_VX_HTTPSSLCLIENT2* message) {
    setSSLClientOptions(message->nSSL2, message->nSSL3, message->nTLS1, message->sPass,
                        message->sCert, message->sKey, message->nHSM, message->nVerbose,
                        message->nBugs, message->nState, message->sCACert, message->lTryProtocols);
    return 1;
}

int THsmHook::exec(MESSAGE_VX_HTTPSGET* message) {
    // The trace is decided per request, so a change to the HTTP trace or the local log takes
    // effect on the next call.
    answer(message, http.httpsGet(message->sURL, message->sCert, message->sKey, message->sPass,
                                  message->sGETParam, message->nTimeout, message->aHeaderIn,
                                  httpRequestTrace()));
    return 1;
}

int THsmHook::exec(MESSAGE_VX_HTTPSPOST* message) {
    // This message names its certificate and password fields differently from HTTPSGET's.
    answer(message, http.httpsPost(message->sURL, message->sCertificate, message->sKey,
                                   message->sPassword, message->sGETParam, message->sPOSTParam,
                                   message->nTimeout, message->aHeaderIn, httpRequestTrace()));
    return 1;
}

int THsmHook::exec(MESSAGE_VX_HTTPSETPASS* message) {
    // Kept in the session for every later HTTPSGET and HTTPSPOST until replaced.
    http.setCredentials(message->sUser, message->sPass);
    return 1;
}

int THsmHook::exec(MESSAGE_VX_HTTPGETSTATUS* message) {
    message->nStatusCode = http.lastStatusCode();
    message->sDescCode = http.lastStatusDesc().c_str();
    return 1;
}

int THsmHook::exec(MESSAGE_VX_SETPROXY* message) {
    http.setProxy(message->sServer, message->nPort, message->sUser, message->sPass);
    return 1;
}

int THsmHook::exec(MESSAGE_VX_SETNOPROXYFOR* message) {
    http.setNoProxyFor(message->sList);
    return 1;
}
