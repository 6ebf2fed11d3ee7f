// What the HTTP messages of a terminal do, one call each, so that their handlers only move
// message fields in and out:
//
//   HTTPCGET, HTTPCPOST        httpPlainGet, httpPlainPost (no state)
//   HTTPSGET, HTTPSPOST        HttpSession::httpsGet, HttpSession::httpsPost
//   HTTPSETPASS                HttpSession::setCredentials
//   HTTPGETSTATUS              HttpSession::lastStatusCode, HttpSession::lastStatusDesc
//   SETPROXY, SETNOPROXYFOR    HttpSession::setProxy, HttpSession::setNoProxyFor
//
// One HttpSession per terminal (session and thread) holds the credentials, the status of the
// last HTTPS request, the proxy settings and the TLS sessions of its HTTPS requests (resumed by
// its later requests to the same server), for the terminal's whole life; nothing of it is
// shared or saved. The proxy settings are stored and answered but not applied to the requests.
// Every request runs on the calling thread (the worker) until it ends; httpclient.h says what
// bounds it.
#pragma once

#include <string>

#include "httpclient.h"
#include "list.h"
#include "stringz.h"
#include "tvariant.h"

// The trace switch of one request and where its blocks go. The handler decides the switch
// (the agent's HTTP trace switch while the local log is on); without a sink the blocks go to
// the console and the local log.
struct HttpTrace {
    bool on = false;
    HttpLogSink sink;
};

// The reply of a plain-mode request: the response header text and body, the status code
// (HTTP status, libcurl's code, 404 or -30) and its text ("OK", "Http Error", libcurl's text,
// "Url Not found", "Reguest head Fail").
struct HttpPlainReply {
    std::string headers;
    std::string body;
    int statusCode = 0;
    std::string statusDesc;
};

// HTTPCGET: a GET of url, with "?" and query added when query is not empty; header lines as
// Name|value. Its name lookups count against lookups' share (the terminal's).
HttpPlainReply httpPlainGet(const tString& url, const tString& query, int timeoutSeconds,
                            const tStringList& headers, const HttpTrace& trace,
                            const HttpLookups& lookups);
// HTTPCPOST: a POST of body to url as it is; never traced. Its name lookups as for a GET.
HttpPlainReply httpPlainPost(const tString& url, const tString& body, int timeoutSeconds,
                             const tStringList& headers, const HttpLookups& lookups);

// The stored proxy settings (SETPROXY, SETNOPROXYFOR).
struct HttpProxySettings {
    bool enabled = false;
    int port = 0;
    std::string server;
    std::string user;
    std::string password;
    std::string noProxyList;
};

class HttpSession {
public:
    // The reply of an SSL-mode request: ok when the transfer completed, whatever the HTTP
    // status; the body and the response header text.
    struct Reply {
        bool ok = false;
        std::string body;
        std::string headers;
    };

    // The name lookups of its requests count against lookups' share (its terminal's).
    explicit HttpSession(HttpLookups lookups);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // HTTPSGET and HTTPSPOST: url (with "?" and query added when query is not empty), the
    // client certificate, key and key password (empty: none), the text items of headerItems
    // as header lines (items of other kinds are no headers), the stored credentials. Both
    // update the last status.
    Reply httpsGet(const tString& url, const tString& certificate, const tString& key,
                   const tString& keyPassword, const tString& query, int timeoutSeconds,
                   const tVariantList& headerItems, const HttpTrace& trace);
    Reply httpsPost(const tString& url, const tString& certificate, const tString& key,
                    const tString& keyPassword, const tString& query, const tString& body,
                    int timeoutSeconds, const tVariantList& headerItems, const HttpTrace& trace);

    // HTTPSETPASS: the credentials of the following HTTPS requests; with an empty user none
    // are sent.
    void setCredentials(const tString& user, const tString& password);

    // HTTPGETSTATUS: the status of the last HTTPS request of this terminal (0 and empty before
    // any).
    int lastStatusCode() const { return statusCode; }
    const std::string& lastStatusDesc() const { return statusDesc; }

    // SETPROXY: enabled when server is not empty. SETNOPROXYFOR: the hosts reached directly.
    void setProxy(const tString& server, int port, const tString& user, const tString& password);
    void setNoProxyFor(const tString& list);
    const HttpProxySettings& proxy() const { return proxySettings; }
    // Whether it holds no credentials and no proxy settings. The last status answers the last
    // request and the TLS sessions only save a later request its handshake: neither is held.
    bool holdsNothing() const;

    // The CA bundle of the HTTPS requests; by default "cacert.pem" beside the executable.
    void setCABundle(const std::string& path) { caBundle = path; }

private:
    Reply https(bool post, const tString& url, const tString& certificate, const tString& key,
                const tString& keyPassword, const tString& query, const tString& body,
                int timeoutSeconds, const tVariantList& headerItems, const HttpTrace& trace);

    std::string user;
    std::string password;
    int statusCode = 0;
    std::string statusDesc;
    HttpProxySettings proxySettings;
    std::string caBundle;
    TlsSessionCache tlsSessions;
    const HttpLookups lookups;
};
