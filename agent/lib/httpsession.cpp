/*
 * The calls behind a terminal's HTTP messages. The plain GET and POST each build a throwaway
 * httpclient and move its reply out, keeping no state. HttpSession runs each HTTPS request through
 * a fresh httpclient that receives the session's CA bundle, TLS session cache, credentials and
 * lookups, then keeps the reply's status for HTTPGETSTATUS. Passwords are wiped with
 * OPENSSL_cleanse when replaced and when the session ends. The proxy settings are only stored and
 * compared here, never handed to a client.
 */
#include "httpsession.h"

#include <openssl/crypto.h>

namespace {

// Copies Length() bytes rather than stopping at the first zero byte, so a value holding one keeps
// everything after it.
std::string text(const tString& value) {
    return std::string(value.c_str(), static_cast<size_t>(value.Length()));
}

// The address of a request with its query: url + "?" + query when query is not empty.
tString withQuery(const tString& url, const tString& query) {
    tString address(url);
    if (!query.IsEmpty()) {
        address.Concat("?");
        address.Concat(query);
    }
    return address;
}

// Overwrites the bytes before clearing, since clear alone leaves the old secret in the string's
// buffer.
void wipe(std::string& secret) {
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

void applyTrace(httpclient& client, const HttpTrace& trace) {
    // A sink is set only when given, so without one the client keeps its own destination.
    client.setbLogHttpFuncs(trace.on ? 1 : 0);
    if (trace.sink)
        client.setLogSink(trace.sink);
}

// The client is discarded right after, so the members moved out of it are never read again.
HttpPlainReply plainReply(httpclient& client) {
    HttpPlainReply reply;
    reply.headers = std::move(client.responseHeaders);
    reply.body = std::move(client.body);
    reply.statusCode = client.statusCode;
    reply.statusDesc = std::move(client.statusDesc);
    return reply;
}

} // namespace

HttpPlainReply httpPlainGet(const tString& url, const tString& query, int timeoutSeconds,
                            const tStringList& headers, const HttpTrace& trace,
                            const HttpLookups& lookups) {
    // false is the plain mode that HttpPlainReply describes; getString's outcome is read only
    // through the client's fields in plainReply.
    httpclient client(false, lookups);
    applyTrace(client, trace);
    client.setUrl(withQuery(url, query));
    client.setTimeout(timeoutSeconds);
    client.setHeader(headers);
    client.getString();
    return plainReply(client);
}

HttpPlainReply httpPlainPost(const tString& url, const tString& body, int timeoutSeconds,
                             const tStringList& headers, const HttpLookups& lookups) {
    // applyTrace is never called here, which is why a POST is never traced.
    httpclient client(false, lookups);
    client.setUrl(url);
    client.setTimeout(timeoutSeconds);
    client.setHeader(headers);
    client.postString(body);
    return plainReply(client);
}

HttpSession::HttpSession(HttpLookups lookups) : lookups(std::move(lookups)) {}

HttpSession::~HttpSession() {
    // Only the two passwords are wiped; the user names are simply destroyed.
    wipe(password);
    wipe(proxySettings.password);
}

HttpSession::Reply HttpSession::httpsGet(const tString& url, const tString& certificate,
                                         const tString& key, const tString& keyPassword,
                                         const tString& query, int timeoutSeconds,
                                         const tVariantList& headerItems, const HttpTrace& trace) {
    return https(false, url, certificate, key, keyPassword, query, tString(), timeoutSeconds,
                 headerItems, trace);
}

HttpSession::Reply HttpSession::httpsPost(const tString& url, const tString& certificate,
                                          const tString& key, const tString& keyPassword,
                                          const tString& query, const tString& body,
                                          int timeoutSeconds, const tVariantList& headerItems,
                                          const HttpTrace& trace) {
    return https(true, url, certificate, key, keyPassword, query, body, timeoutSeconds, headerItems,
                 trace);
}

HttpSession::Reply HttpSession::https(bool post, const tString& url, const tString& certificate,
                                      const tString& key, const tString& keyPassword,
                                      const tString& query, const tString& body, int timeoutSeconds,
                                      const tVariantList& headerItems, const HttpTrace& trace) {
    // A new client for every request; the TLS cache is handed by address, so a later request to
    // the same server can resume a session this one stored.
    httpclient client(true, lookups);
    // An empty path leaves the client's own default bundle in place.
    if (!caBundle.empty())
        client.setCABundle(caBundle);
    client.setSessionCache(&tlsSessions);
    client.setUrl(withQuery(url, query));
    client.setTimeout(timeoutSeconds);
    tStringList lines;
    for (int i = 0; i < headerItems.GetCount(); ++i) {
        const tVariant* item = headerItems[i];
        // Null items and items of any type other than 'C' are skipped.
        if (item && item->GetType() == 'C')
            lines.AddString(item->AsString().c_str());
    }
    applyTrace(client, trace);
    client.setHeader(lines);
    client.setCertificateSSL(text(certificate), text(key), text(keyPassword));
    client.setUser(user, password);
    if (post)
        client.postString(body);
    else
        client.getString();

    Reply reply;
    // ok depends on errorCode alone, so a 404 still counts as ok. The stored status is overwritten
    // even when the transfer failed.
    reply.ok = client.errorCode == 0;
    reply.body = std::move(client.body);
    reply.headers = std::move(client.responseHeaders);
    statusCode = client.statusCode;
    statusDesc = std::move(client.statusDesc);
    return reply;
}

void HttpSession::setCredentials(const tString& newUser, const tString& newPassword) {
    wipe(password);
    user = text(newUser);
    password = text(newPassword);
}

void HttpSession::setProxy(const tString& server, int port, const tString& proxyUser,
                           const tString& proxyPassword) {
    // setProxy leaves noProxyList as it was; enabled follows only whether server is empty.
    wipe(proxySettings.password);
    proxySettings.server = text(server);
    proxySettings.enabled = !proxySettings.server.empty();
    proxySettings.port = port;
    proxySettings.user = text(proxyUser);
    proxySettings.password = text(proxyPassword);
}

bool HttpSession::holdsNothing() const {
    // The last status, the CA bundle and the TLS cache are not checked.
    return user.empty() && password.empty() && !proxySettings.enabled && proxySettings.port == 0 &&
           proxySettings.server.empty() && proxySettings.user.empty() &&
           proxySettings.password.empty() && proxySettings.noProxyList.empty();
}

void HttpSession::setNoProxyFor(const tString& list) {
    proxySettings.noProxyList = text(list);
}
