// The client half of tWS: connecting out to an application server (a WebSocket, woken first
// by a plain GET that picks up the server's cookie, or the GET alone), receiving on the client
// connection, the library callbacks that only a client connection gets, and the wake-up
// thread's life.
//
// Every wait is bounded: Connect by its caller's deadline (300 s when asked for none), which
// the wake-up GET and the wait for its body share; the wake-up thread's GETs also stop between
// passes once the thread is told to end.
#include "tws.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "systexts.h"
#include "threads.h"
#include "tpoolingget.h"
#include "vxbase.h"

namespace {

constexpr int ReceiveBufferSize = 1048576;
constexpr int BudgetPerPass = 10;
// A connect asked for without a limit still ends: the library's own connection time-out.
constexpr int ConnectCeilingSeconds = 300;
constexpr int HttpOk = 200;
constexpr int HttpUnknownServer = 599;
constexpr const char* DefaultApplicationPath = "/webapp/";
constexpr const char* ApplicationServerName = "PLEXA QuboClient WebApp";
constexpr const char* BrokerServerName = "Plexa Broker HTTP Balance Server";
constexpr const char* ServerNameHeader = "x-server-name:";

std::chrono::steady_clock::time_point deadlineAfter(int seconds) {
    if (seconds <= 0 || seconds > ConnectCeilingSeconds)
        seconds = ConnectCeilingSeconds;
    return std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, strlen(prefix), prefix) == 0;
}

// The value of the last response header of that kind; false when there is none.
bool lastHeader(struct lws* wsi, enum lws_token_indexes token, std::string& value) {
    bool found = false;
    for (int index = 0;; ++index) {
        std::string fragment(static_cast<size_t>(lws_hdr_fragment_length(wsi, token, index)) + 1,
                             '\0');
        int copied = lws_hdr_copy_fragment(wsi, fragment.data(), static_cast<int>(fragment.size()),
                                           token, index);
        if (copied < 0)
            return found;
        fragment.resize(static_cast<size_t>(copied));
        value = std::move(fragment);
        found = true;
    }
}

// A header the library has no token for ("name:" in lower case); empty when absent.
std::string customHeader(struct lws* wsi, const char* name) {
    int nameLength = static_cast<int>(strlen(name));
    int length = lws_hdr_custom_length(wsi, name, nameLength);
    if (length < 0)
        return "";
    std::string value(static_cast<size_t>(length) + 1, '\0');
    int copied =
        lws_hdr_custom_copy(wsi, value.data(), static_cast<int>(value.size()), name, nameLength);
    value.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
    return value;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Connecting

int tWS::Connect(const char* host, int port, int timeout, bool useTLS, const char* method,
                 bool usePollTimeout) {
    return connectBy(host, port, deadlineAfter(timeout), useTLS, method, usePollTimeout);
}

int tWS::wakeUpServer(const char* host, int port, bool useTLS, bool usePollTimeout,
                      tString& serverCookie) {
    return wakeUpBy(host, port, useTLS, usePollTimeout, serverCookie, deadlineAfter(0));
}

int tWS::connectBy(const char* host, int port, Deadline deadline, bool useTLS, const char* method,
                   bool usePollTimeout) {
    // A listening context is the server's: the client never connects out of it, nor drops it.
    if (context && !clientContext)
        return -100;
    if (!host || !*host)
        return -51;
    const bool isGet = method && *method;
    if (!isGet) {
        int woken = wakeUpBy(host, port, useTLS, true, cookie, deadline);
        // The WebSocket gets a context of its own, named after the cookie the server just set.
        dropClientContext();
        if (woken != 0)
            return woken;
    }
    if (!context && makeClientContext(isGet, usePollTimeout, useTLS) != 0)
        return -100;

    const bool defaultPath = applicationPath.IsEmpty() || applicationPath == "/";
    if (!defaultPath && applicationPath[applicationPath.Length() - 1] != '/')
        applicationPath.Concat('/');
    const std::string path = defaultPath ? DefaultApplicationPath : applicationPath.c_str();

    lws_client_connect_info info;
    memset(&info, 0, sizeof info);
    info.context = context;
    info.address = host;
    info.port = port;
    // Verification stays on: no self-signed allowance, no skipped host-name check. A client
    // that took any certificate would hand the server cookie to whoever answers.
    info.ssl_connection = useTLS ? LCCSCF_USE_SSL : 0;
    info.path = path.c_str();
    info.host = host;
    info.origin = host;
    info.protocol = protocols[0].name;
    info.method = isGet ? method : nullptr;
    info.pwsi = &clientConnection;
    // HTTP/1.1 only, as on the server side: a WebSocket over HTTP/2 would frame large
    // messages with more header bytes than the send buffer's headroom holds.
    info.alpn = "http/1.1";

    connectState = 0;
    established = 0;
    errorFlag = false; // a new attempt: an earlier failure has been answered already
    getOutcome = 0;
    clientConnection = nullptr;
    if (!lws_client_connect_via_info(&info)) {
        clientConnection = nullptr;
        connectState = 3;
        return -51;
    }
    for (;;) {
        // Looked at before the error state: a GET's answer stands even when its connection
        // closed in the same pass.
        if (isGet && getOutcome > 0)
            return 0;
        if (!isGet && established)
            break;
        const bool failed = (isGet && getOutcome < 0) || errorFlag || connectState == 3;
        if (failed || !mayGoOnWaiting(deadline) || PingServer(1) < 0) {
            abandonClientConnection();
            return -51;
        }
    }
    if (cookie.IsEmpty())
        return 0;

    stopPollThread();
    pollThreadList.reset(new tThreadList());
    decltype(pollThread) thread(new tPoolingGET(host, port, useTLS, cookie, pollThreadList.get(),
                                                clientCAFile, applicationPath));
    unsigned int threadId = 0;
    // Waits until the thread is listed, so that a stop request from now on finds it.
    if (!thread->Resume(rtWaitStart, threadId))
        return -100;
    pollThread = std::move(thread);
    return 0;
}

int tWS::wakeUpBy(const char* host, int port, bool useTLS, bool usePollTimeout,
                  tString& serverCookie, Deadline deadline) {
    if (&serverCookie != &cookie)
        cookie = serverCookie;
    int result = connectBy(host, port, deadline, useTLS, "GET", usePollTimeout);
    if (result != 0)
        return result;
    // The answer is in; the passes only let the connection end once its body begins.
    while (httpStatus == HttpOk && !brokerServer && connectState != 3 && mayGoOnWaiting(deadline)) {
        if (PingServer(1) < 0)
            break;
    }
    abandonClientConnection();
    brokerServer = false;
    if (&serverCookie != &cookie)
        serverCookie = cookie;
    return 0;
}

int tWS::makeClientContext(bool isGet, bool usePollTimeout, bool useTLS) {
    // The WebSocket's protocol name is the cookie: it is offered as the subprotocol.
    protocolName = isGet && cookie.IsEmpty() ? "http" : cookie.c_str();
    delete[] protocols;
    protocols = new lws_protocols[2]();
    protocols[0].name = protocolName.c_str();
    protocols[0].callback = webSocketCallback;
    protocols[0].per_session_data_size = sizeof(_tWebSocketConInfo);
    protocols[0].rx_buffer_size = ReceiveBufferSize;
    protocols[0].user = this;

    memset(&contextInfo, 0, sizeof contextInfo);
    contextInfo.port = CONTEXT_PORT_NO_LISTEN;
    contextInfo.protocols = protocols;
    contextInfo.gid = -1;
    contextInfo.uid = -1;
    contextInfo.pt_serv_buf_size = ReceiveBufferSize;
    contextInfo.ka_time = 120;
    contextInfo.ka_probes = 4;
    contextInfo.ka_interval = 30;
    if (useTLS) {
        contextInfo.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
        // The library trusts the system's store in any case; the CA file comes on top.
        caFilePath = clientCAFile.c_str();
        if (!caFilePath.empty())
            contextInfo.client_ssl_ca_filepath = caFilePath.c_str();
    }
    if (isGet && usePollTimeout && pollTimeout > 0)
        contextInfo.timeout_secs = static_cast<unsigned int>(pollTimeout);
    context = lws_create_context(&contextInfo);
    if (!context)
        return -100;
    clientContext = true;
    return 0;
}

void tWS::dropClientContext() {
    if (!clientContext)
        return;
    lws_sul_cancel(&passTimer);
    lws_context_destroy(context);
    context = nullptr;
    clientContext = false;
    clientConnection = nullptr;
    delete[] protocols;
    protocols = nullptr;
}

void tWS::abandonClientConnection() {
    // Closed now, so that nothing of it reaches a later request in this context.
    if (clientConnection)
        lws_set_timeout(clientConnection, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_SYNC);
    clientConnection = nullptr;
}

bool tWS::mayGoOnWaiting(Deadline deadline) const {
    return std::chrono::steady_clock::now() < deadline && (!goOn || goOn());
}

// ---------------------------------------------------------------------------------------------
// Receiving

int tWS::Receive(void* buffer, int size, int& connectionId, int budget) {
    if (!buffer || size < 0)
        size = 0;
    while (budget >= 0) {
        bool wasError = errorFlag;
        errorFlag = false;
        if (wasError || wakeUpFailed())
            return -89;
        if (!receivedMessages.empty()) {
            tWebSocketReceived& entry = receivedMessages.front();
            connectionId = entry.connectionId;
            int count = std::min(size, entry.payload.Length());
            if (count > 0)
                memcpy(buffer, entry.payload.c_str(), static_cast<size_t>(count));
            if (count == entry.payload.Length())
                receivedMessages.pop_front();
            else
                entry.payload.Remove(0, count);
            return count;
        }
        budget -= BudgetPerPass;
        if (PingServer(1) < 0)
            break;
    }
    return -88;
}

int tWS::ClientConnectionId() {
    for (int i = 0; i < connections.GetCount(); ++i)
        if (!connections[i]->serverSide)
            return connections[i]->id;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The wake-up thread

void tWS::PollThreadDelete::operator()(tPoolingGET* thread) const {
    delete thread;
}

void tWS::PollThreadDelete::operator()(tThreadList* list) const {
    delete list;
}

bool tWS::wakeUpFailed() {
    return pollThreadList && (!pollThread || pollThread->Failed());
}

void tWS::stopPollThread() {
    if (pollThread)
        pollThread->DoKill();
    // The list's clear() returns once the thread has left it; deleting the thread then waits
    // until its procedure is over. No wake-up thread outlives its endpoint.
    pollThreadList.reset();
    pollThread.reset();
}

// ---------------------------------------------------------------------------------------------
// The callbacks of client connections

bool tWS::isClientReason(int reason) {
    switch (reason) {
    case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
    case LWS_CALLBACK_CLIENT_ESTABLISHED:
    case LWS_CALLBACK_RAW_ADOPT:
    case LWS_CALLBACK_CLIENT_APPEND_HANDSHAKE_HEADER:
    case LWS_CALLBACK_WSI_DESTROY:
    case LWS_CALLBACK_ESTABLISHED_CLIENT_HTTP:
    case LWS_CALLBACK_RECEIVE_CLIENT_HTTP:
    case LWS_CALLBACK_COMPLETED_CLIENT_HTTP:
    case LWS_CALLBACK_OPENSSL_PERFORM_SERVER_CERT_VERIFICATION:
        return true;
    default:
        return false;
    }
}

int tWS::clientCallback(struct lws* wsi, enum lws_callback_reasons reason,
                        _tWebSocketConInfo* record, void* in, size_t len) {
    switch (reason) {
    case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
        return connectionError(wsi, in);
    case LWS_CALLBACK_CLIENT_ESTABLISHED:
    case LWS_CALLBACK_RAW_ADOPT:
        established = 1;
        return record ? accept(wsi, record, false) : -1;
    case LWS_CALLBACK_CLIENT_APPEND_HANDSHAKE_HEADER:
        return appendHandshakeHeaders(wsi, in, len);
    case LWS_CALLBACK_WSI_DESTROY:
        // Only the connection under way: the server's connections and an abandoned one
        // change nothing here.
        if (wsi == clientConnection) {
            connectState = 3;
            established = 0;
            clientConnection = nullptr;
        }
        return 0;
    case LWS_CALLBACK_ESTABLISHED_CLIENT_HTTP:
        return httpResponse(wsi);
    case LWS_CALLBACK_RECEIVE_CLIENT_HTTP:
        // The body is not read. A refusal keeps its status for the caller to see.
        if (httpStatus == HttpOk)
            httpStatus = 0;
        return -1;
    case LWS_CALLBACK_COMPLETED_CLIENT_HTTP:
        if (record)
            record->closeRequested = true;
        lws_cancel_service(lws_get_context(wsi));
        return -1; // done: the library would keep the connection for another request
    case LWS_CALLBACK_OPENSSL_PERFORM_SERVER_CERT_VERIFICATION:
        // The library's verdict stands: a certificate it refused stays refused.
        return 0;
    default:
        return 0;
    }
}

int tWS::connectionError(struct lws* wsi, const void* in) {
    if (wsi != clientConnection)
        return 0;
    httpStatus = static_cast<int32_t>(lws_http_client_http_response(wsi));
    lwsl_err("CLIENT_CONNECTION_ERROR: %s\n", in ? static_cast<const char*>(in) : "(null)");
    char text[1024];
    snprintf(text, sizeof text, "[WEBSOCKET ERROR] - Status(%d) %s", httpStatus, lastError.c_str());
    vxprintf("%s\n", text);
    setError(text);
    connectState = 3;
    lws_cancel_service(lws_get_context(wsi));
    return 0;
}

int tWS::appendHandshakeHeaders(struct lws* wsi, void* in, size_t len) {
    auto** position = static_cast<unsigned char**>(in);
    unsigned char* end = *position + len;
    char agent[128];
    snprintf(agent, sizeof agent, "Quboclient/%s (%s)", "\"0.0.0\"", OsName());
    if (lws_add_http_header_by_token(wsi, WSI_TOKEN_HTTP_USER_AGENT,
                                     reinterpret_cast<const unsigned char*>(agent),
                                     static_cast<int>(strlen(agent)), position, end))
        return -1;
    if (!cookie.IsEmpty() &&
        lws_add_http_header_by_token(wsi, WSI_TOKEN_HTTP_COOKIE,
                                     reinterpret_cast<const unsigned char*>(cookie.c_str()),
                                     cookie.Length(), position, end))
        return -1;
    return 0;
}

int tWS::httpResponse(struct lws* wsi) {
    brokerServer = false;
    httpStatus = static_cast<int32_t>(lws_http_client_http_response(wsi));
    if (httpStatus != HttpOk)
        return 0;
    if (!startsWith(customHeader(wsi, ServerNameHeader), ApplicationServerName)) {
        std::string server;
        if (lastHeader(wsi, WSI_TOKEN_HTTP_SERVER, server) && startsWith(server, BrokerServerName))
            brokerServer = true;
        else
            httpStatus = HttpUnknownServer;
    }
    std::string serverCookie;
    if (lastHeader(wsi, WSI_TOKEN_HTTP_SET_COOKIE, serverCookie))
        cookie = serverCookie.c_str();
    established = 1;
    getOutcome = brokerServer || httpStatus == HttpOk ? 1 : -1;
    return 0;
}

// ---------------------------------------------------------------------------------------------

void lll_debug(int level, const char* line) {
    std::string path = GetServerPath().c_str();
    if (path.empty() || path.back() != '/')
        path += '/';
    unsigned int thread = static_cast<unsigned int>(gettid());
    path += "wslog" + std::to_string(thread) + ".log";
    // A private log: made 0600, never through a link, never waiting on a FIFO.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  0600);
    if (fd < 0)
        return;
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        char stamp[128] = {};
        lwsl_timestamp(level, stamp, sizeof stamp);
        std::string entry =
            std::string(stamp) + "[" + std::to_string(thread) + "]" + (line ? line : "");
        ssize_t written = write(fd, entry.data(), entry.size());
        (void)written;
    }
    close(fd);
}
