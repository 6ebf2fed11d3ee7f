// httpclient: one HTTP or HTTPS request of the agent, carried out with libcurl's easy interface
// on the calling thread (the worker: no other request is served until it ends). A handler
// makes one, sets it up, calls getString or postString once and reads the results from its
// members.
//
// Two modes, fixed at construction. Plain mode takes header lines as Name|value and sends no
// certificate and no credentials. SSL mode takes header lines as they stand, trusts the CA
// bundle "cacert.pem" beside the executable, and sends a client certificate and key (with the
// key's password) and a user and password when they are set.
//
// What every transfer keeps, whatever the request says:
// - only http and https, also for a redirect; any other scheme ends as libcurl's 1,
//   "Unsupported protocol"; redirects are answered as they come, never followed;
// - the server's certificate and host name are always verified;
// - the whole request, name lookup and connect included, ends by its time-out, and never
//   later than httpRequestLimitMs() (5 minutes): a time-out of 0 or a longer one gets that
//   bound, so a server that trickles cannot hold the worker;
// - the way (directly, or through the request's or the environment's proxy) is decided from
//   the no-proxy list as libcurl decides it, and only its hosts are looked up (a bypassed proxy
//   never is), through the lookup pool (resolver.h) against the share it was made with (the
//   terminal's), each lookup at most kLookupLimitMs and never past the time-out, and handed to
//   libcurl with the way, which starts no lookup of a name of its own (httplookups.h): a
//   lookup refused or not answered in time ends the request as libcurl's 6, "Couldn't resolve
//   host name" (5, "Couldn't resolve proxy name", for the proxy's), or as 28, "Timeout was
//   reached", when the time-out ran out; the transfer has what is left of the time-out;
// - a socket that would take one of the descriptors kept in reserve (descriptors.h) is not
//   made: the transfer ends as libcurl's 7, "Couldn't connect to server";
// - credentials (user and password, client certificate and key) go only to an address that
//   begins with "https://", and that transfer may use nothing but https: an http address
//   (typed, or made so by the address rule) is requested without them;
// - the body and the header text are cut at their first zero byte (they become texts), and a
//   body longer than the largest text the agent can answer ends the transfer as a write error;
// - certificate and key files are read by the agent itself, only when they are regular files
//   (an open never waits on a FIFO or a device), and handed to libcurl as bytes;
// - a header line holding CR or LF is refused before any transfer, so no item can add a
//   header of its own to the request.
//
// The trace (setbLogHttpFuncs) writes a block before and after each transfer to a log sink,
// by default the console and, while it is on, the local log. It never shows a password, a
// key password, a request or response body (only their length), the value of a header that
// is not on the short list of harmless ones, or the user information, a query value or the
// fragment of an address, its own or one in an answer's headers (httptrace.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "httplookups.h"
#include "list.h"
#include "stringz.h"

// Where trace blocks go: one call per block.
using HttpLogSink = std::function<void(const std::string& text)>;

// The longest any request lasts, whatever its time-out: 5 minutes.
constexpr int32_t kHttpRequestLimitMs = 300000;
// The bound in force: kHttpRequestLimitMs, unless a test lowered it.
int32_t httpRequestLimitMs();
// Tests lower the bound to see it hold without waiting minutes; 0 restores the default.
void setHttpRequestLimitMsForTests(int32_t milliseconds);
// The time-out a transfer gets for the request's time-out in milliseconds: the request's,
// capped by the bound; 0 (none) or a negative one is the bound.
int32_t boundedTimeoutMs(int32_t requested);
// Whether credentials may go to the address: it begins with "https://" (any case).
bool carriesCredentials(const std::string& url);

struct RequestOptions {
    std::string url;
    std::string postData;
    std::string user;
    std::string password;
    int32_t timeout = 0; // milliseconds; 0: the overall bound
    int32_t method = 80; // 47 (CURLOPT_POST) for a POST, 80 (CURLOPT_HTTPGET) for a GET
    std::vector<std::string> headers;
    HttpLookups lookups; // whose share the name lookups count against, and their pool
};

struct RequestProxyOptions {
    std::string user;
    std::string password;
    std::string host; // no proxy when empty
    std::string noProxy;
    int32_t port = 0;
};

// The TLS sessions of one owner's requests (one terminal's): a later request to the same server
// resumes a session instead of making a full handshake, as a browser or curl(1) does for a run
// of requests. libcurl resumes a session only for the host and port, and the TLS settings (CA
// bundle, verification, client certificate and key), it was made with. Used by one thread.
class TlsSessionCache {
public:
    TlsSessionCache();
    ~TlsSessionCache();
    TlsSessionCache(const TlsSessionCache&) = delete;
    TlsSessionCache& operator=(const TlsSessionCache&) = delete;

    // libcurl's share handle; null when none could be made (every request then makes a full
    // handshake).
    void* handle() const { return share; }

private:
    void* share;
};

struct RequestSslOptions {
    std::string certificate; // client certificate file (PEM), or empty
    std::string key;         // its private-key file, or empty
    std::string keyPassword;
    std::string caFile;                  // the CA bundle the server must chain to
    TlsSessionCache* sessions = nullptr; // sessions to resume and keep, or null
};

struct RequestResult {
    int32_t responseCode = 0; // HTTP status of a completed transfer, else 0
    int32_t curlCode = 0;     // libcurl's result; 0 for a completed transfer
    std::string body;
    std::string headers;
    std::string errorText; // libcurl's text for curlCode, empty for 0
};

// The growing receive buffer of one transfer, always followed by a NUL byte.
struct WriteBuffer {
    char* data = nullptr;
    size_t size = 0;     // bytes received
    size_t capacity = 0; // bytes allocated, the NUL included
    size_t limit = 0;    // the most bytes it may hold
};

enum LogHttpFuncsState {
    LOG_HTTP_CONNECTING = 0,
    LOG_HTTP_SENDING = 1,
    LOG_HTTP_RECEIVED = 2,
};

class httpclient {
public:
    // The refusals that happen before any transfer.
    static constexpr int32_t kRefused = 50;

    // Its name lookups count against lookups' share, in lookups' pool.
    explicit httpclient(bool sslMode, HttpLookups lookups = {});

    // An empty or blank address refuses the request (404, "Url Not found"). Without "http://"
    // or "https://" anywhere in it (any case), "http://" is put in front.
    void setUrl(const tString& address);
    // The time-out in seconds (0: the overall bound; negative counts as 0).
    void setTimeout(int seconds);
    // Appends the lines. Plain mode turns the first "|" into ":"; a line without "|" refuses
    // the request (-30, "Reguest head Fail"). SSL mode takes them as they stand. In either
    // mode a line holding CR or LF refuses the request the same way.
    void setHeader(const tStringList& lines);
    void setUser(const std::string& user, const std::string& password);
    void setCertificateSSL(const std::string& certificate, const std::string& key,
                           const std::string& keyPassword);
    void setbLogHttpFuncs(unsigned char on);
    // Where the trace goes; without a sink, console output (vxprintf).
    void setLogSink(HttpLogSink sink);
    // The CA bundle of SSL mode; by default "cacert.pem" in the executable's folder.
    void setCABundle(const std::string& path);
    // The TLS sessions SSL mode resumes and keeps (it must outlive the request); none by
    // default.
    void setSessionCache(TlsSessionCache* cache) { sessionCache = cache; }

    void getString();
    // A POST whose body is the text up to its first NUL.
    void postString(const tString& body);
    void doRequest(RequestOptions options);

    void printConnectingLog(const char* caller, const char* address, const char* method,
                            const char* reserved, const char* postBody);
    void printSendingLog(const char* data);
    void printReceivedLog(const char* desc);
    void printLogFuncs(LogHttpFuncsState state, const char* caller, const char* address,
                       const char* method, const char* argsUrl, const char* argsPost,
                       const char* sendData, const char* desc);

    // One transfer. The proxy and SSL records may be null; without an SSL record no
    // certificate, key or credential is sent.
    static RequestResult Request(const RequestOptions* options, const RequestProxyOptions* proxy,
                                 const RequestSslOptions* ssl);
    // libcurl's write callback for the body and the header lines; buffer is a WriteBuffer.
    static size_t WriteCallback(void* data, size_t size, size_t count, void* buffer);

    // The request, as set up.
    std::string url;
    int32_t timeout = 10000; // milliseconds
    std::vector<std::string> headers;
    // The results, read straight from here after getString or postString.
    std::string body;
    std::string responseHeaders;
    int32_t statusCode = 0;
    std::string statusDesc;
    int32_t errorCode = 0; // kRefused, or libcurl's result of the transfer

private:
    std::string certificate;
    std::string key;
    std::string keyPassword;
    bool sslMode;
    std::string user;
    std::string password;
    bool logHttpFuncs = false;
    HttpLogSink logSink;
    std::string caBundle;
    TlsSessionCache* sessionCache = nullptr;
    HttpLookups lookups;
};
