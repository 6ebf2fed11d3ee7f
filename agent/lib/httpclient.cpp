#include "httpclient.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "logtext.h"
#include "descriptors.h"
#include "httptrace.h"
#include "utils/fs.h"
#include "utils/path.h"
#include "utils/string.h"
#include "vxbase.h"
#include "vxdatetext.h"

namespace {

// The most bytes one received text may hold: the largest text a reply can carry.
size_t receiveLimit() {
    return glbMaxStringSize > 2 ? static_cast<size_t>(glbMaxStringSize) - 2 : 0;
}

void releaseBuffer(WriteBuffer& buffer) {
    free(buffer.data);
    buffer.data = nullptr;
    buffer.size = buffer.capacity = 0;
}

// The most of a response's header text that its trace block shows.
constexpr size_t kTracedHeaderBytes = 64 * 1024;

// The largest certificate or key file handed to libcurl.
constexpr size_t kMaxCertificateFile = 1024 * 1024;

// One certificate or key file as bytes for libcurl; false when it cannot be read.
bool setBlob(CURL* curl, CURLoption option, const std::string& path, std::string& bytes) {
    if (!utils::fs::readRegularFile(path, bytes, kMaxCertificateFile))
        return false;
    curl_blob blob{bytes.data(), bytes.size(), CURL_BLOB_COPY};
    return curl_easy_setopt(curl, option, &blob) == CURLE_OK;
}

std::atomic<int32_t> requestLimitForTests{0};

// Every socket of a transfer is made here: one that would take a descriptor of the reserve, or
// one past its origin's share, is closed again and the connect fails, as for a server that
// cannot be reached.
curl_socket_t openSocket(void*, curlsocktype, curl_sockaddr* address) {
    const int fd = keptWithinReserveAndShare(
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol));
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

} // namespace

int32_t httpRequestLimitMs() {
    const int32_t lowered = requestLimitForTests.load();
    return lowered > 0 ? lowered : kHttpRequestLimitMs;
}

void setHttpRequestLimitMsForTests(int32_t milliseconds) {
    requestLimitForTests = std::max<int32_t>(milliseconds, 0);
}

int32_t boundedTimeoutMs(int32_t requested) {
    const int32_t limit = httpRequestLimitMs();
    return requested <= 0 ? limit : std::min(requested, limit);
}

bool carriesCredentials(const std::string& url) {
    return url.size() >= 8 && strncasecmp(url.c_str(), "https://", 8) == 0;
}

TlsSessionCache::TlsSessionCache() {
    curl_global_init(CURL_GLOBAL_ALL);
    share = curl_share_init();
    if (share)
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

TlsSessionCache::~TlsSessionCache() {
    curl_share_cleanup(share);
}

httpclient::httpclient(bool sslMode, HttpLookups lookups)
    : sslMode(sslMode), lookups(std::move(lookups)) {}

void httpclient::setUrl(const tString& address) {
    if (address.IsEmptyString()) {
        errorCode = kRefused;
        statusCode = 404;
        statusDesc = "Url Not found";
        return;
    }
    url.clear();
    std::string text(address.c_str(), static_cast<size_t>(address.Length()));
    std::string lower = text;
    utils::string::to_lower(lower);
    if (lower.find("http://") == std::string::npos && lower.find("https://") == std::string::npos)
        url = "http://";
    url += text;
}

void httpclient::setTimeout(int seconds) {
    // Computed in 64 bits: a time-out of a few weeks must not wrap into a short or negative one.
    int64_t milliseconds = static_cast<int64_t>(seconds) * 1000;
    timeout = static_cast<int32_t>(std::clamp<int64_t>(milliseconds, 0, INT32_MAX));
}

void httpclient::setHeader(const tStringList& lines) {
    for (int i = 0; i < lines.GetCount(); ++i) {
        const char* text = lines.GetString(i);
        std::string line = text ? text : "";
        bool refused = false;
        if (!sslMode) {
            size_t bar = line.find('|');
            if (bar != std::string::npos)
                line[bar] = ':';
            else
                refused = true;
        }
        // A line end would end the header in the request and start another one the client
        // never named (an Authorization, a second request): refused in either mode.
        if (line.find_first_of("\r\n") != std::string::npos)
            refused = true;
        if (refused) {
            errorCode = kRefused;
            statusCode = -30;
            statusDesc = "Reguest head Fail";
        }
        headers.push_back(line);
    }
}

void httpclient::setUser(const std::string& newUser, const std::string& newPassword) {
    user = newUser;
    password = newPassword;
}

void httpclient::setCertificateSSL(const std::string& newCertificate, const std::string& newKey,
                                   const std::string& newKeyPassword) {
    certificate = newCertificate;
    key = newKey;
    keyPassword = newKeyPassword;
}

void httpclient::setbLogHttpFuncs(unsigned char on) {
    logHttpFuncs = on != 0;
}

void httpclient::setLogSink(HttpLogSink sink) {
    logSink = std::move(sink);
}

void httpclient::setCABundle(const std::string& path) {
    caBundle = path;
}

void httpclient::getString() {
    printConnectingLog("tHttpClient::Get", url.c_str(), "GET", nullptr, nullptr);
    RequestOptions options;
    options.method = CURLOPT_HTTPGET;
    doRequest(std::move(options));
}

void httpclient::postString(const tString& text) {
    printConnectingLog("tHttpClient::Quote", url.c_str(), "POST", nullptr, text.c_str());
    RequestOptions options;
    options.method = CURLOPT_POST;
    options.postData = text.c_str();
    doRequest(std::move(options));
}

void httpclient::doRequest(RequestOptions options) {
    options.timeout = timeout;
    options.url = url;
    options.headers = headers;
    options.lookups = lookups;
    RequestSslOptions ssl;
    if (sslMode) {
        options.user = user;
        options.password = password;
        ssl.certificate = certificate;
        ssl.key = key;
        ssl.keyPassword = keyPassword;
        ssl.caFile = caBundle.empty()
                         ? utils::path::join(utils::path::executableDir(), "cacert.pem")
                         : caBundle;
        ssl.sessions = sessionCache;
    }
    if (errorCode != 0)
        return; // refused before any transfer: no received block either
    RequestResult result = Request(&options, nullptr, sslMode ? &ssl : nullptr);
    errorCode = result.curlCode;
    if (result.curlCode != 0) {
        statusCode = result.curlCode;
        statusDesc = result.errorText;
        printReceivedLog("Received Nothing");
        return;
    }
    responseHeaders = std::move(result.headers);
    body = std::move(result.body);
    statusCode = result.responseCode;
    statusDesc = statusCode == 200 ? "OK" : "Http Error";
    printReceivedLog("Success");
}

void httpclient::printConnectingLog(const char* caller, const char* address, const char* method,
                                    const char*, const char* postBody) {
    if (!logHttpFuncs)
        return;
    // Split where the address's own query begins, not at its first "?": a "?" in the user
    // information would otherwise put part of a password into the address shown.
    const httptrace::TracedAddress traced = httptrace::traceAddress(address ? address : "");
    printLogFuncs(LOG_HTTP_CONNECTING, caller, traced.address.c_str(), method, traced.query.c_str(),
                  postBody, nullptr, nullptr);
}

void httpclient::printSendingLog(const char* data) {
    printLogFuncs(LOG_HTTP_SENDING, nullptr, nullptr, nullptr, nullptr, nullptr, data, nullptr);
}

void httpclient::printReceivedLog(const char* desc) {
    printLogFuncs(LOG_HTTP_RECEIVED, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, desc);
}

void httpclient::printLogFuncs(LogHttpFuncsState state, const char* caller, const char* address,
                               const char* method, const char* argsUrl, const char* argsPost,
                               const char* sendData, const char* desc) {
    if (!logHttpFuncs)
        return;
    auto text = [](const char* value) { return std::string(value ? value : ""); };
    tString now;
    GetCurrentDateTime(now);
    char header[160];
    auto title = [&](const char* what) {
        snprintf(header, sizeof header, "\n-------- [ThreaID %u][%s]- LogHttpFuncs %s --------\n",
                 static_cast<unsigned>(syscall(SYS_gettid)), now.c_str(), what);
        return std::string(header);
    };
    // Texts from outside are cut to a bounded length: a trace line stays a line.
    auto capped = [](const std::string& value) { return logText(value, kLogTextLimit); };
    std::string block;
    switch (state) {
    case LOG_HTTP_CONNECTING:
        block = title("Connecting");
        block += "Method " + text(caller) + "\n";
        block += "url " + capped(httptrace::maskUrl(text(address))) + "\n";
        block += "httpMethod " + text(method) + "\n";
        if (!headers.empty()) {
            block += "headers\n";
            for (const std::string& line : headers)
                block += "    " + capped(httptrace::maskHeaderLine(line)) + "\n";
        }
        if (argsUrl)
            block += "argsUrl " + capped(httptrace::maskQuery(text(argsUrl))) + "\n";
        if (argsPost)
            block += "argsPost " + httptrace::byLength(strlen(argsPost)) + "\n";
        block += "\n-------------------------------\n";
        break;
    case LOG_HTTP_SENDING:
        block = title("Connected! Sending");
        block += (sendData ? httptrace::byLength(strlen(sendData)) : std::string()) + "\n";
        block += "\n-------------------------------\n";
        break;
    case LOG_HTTP_RECEIVED:
        block = title("Received");
        block += "Response Status Code " + std::to_string(statusCode) + "\n";
        if (desc)
            block += "Response Status Desc: " + text(desc) + "\n\n";
        if (!responseHeaders.empty()) {
            std::string shown = httptrace::maskHeaderBlock(
                responseHeaders.data(), std::min(responseHeaders.size(), kTracedHeaderBytes));
            if (responseHeaders.size() > kTracedHeaderBytes)
                shown += "... (" + std::to_string(responseHeaders.size()) + " bytes)";
            block += "Response Header:\n" + shown + "\n\n";
        }
        if (!body.empty())
            block += "Response Body:\n" + httptrace::byLength(body.size()) + "\n";
        block += "\n----------------------------------------------------------\n";
        break;
    default:
        return;
    }
    if (logSink)
        logSink(block);
    else
        vxprintf("%s", block.c_str());
}

size_t httpclient::WriteCallback(void* data, size_t size, size_t count, void* target) {
    auto* buffer = static_cast<WriteBuffer*>(target);
    if (count != 0 && size > SIZE_MAX / count)
        return 0;
    size_t chunk = size * count;
    // Beyond what a reply can carry the transfer ends (libcurl's write error).
    if (buffer->size > buffer->limit || chunk > buffer->limit - buffer->size)
        return 0;
    size_t needed = buffer->size + chunk + 1;
    if (needed > buffer->capacity) {
        size_t grown = std::max(needed, buffer->capacity * 2);
        grown = std::min(grown, buffer->limit + 1);
        auto* bigger = static_cast<char*>(realloc(buffer->data, grown));
        if (!bigger) {
            printf("not enough memory (realloc returned NULL)\n");
            return 0;
        }
        buffer->data = bigger;
        buffer->capacity = grown;
    }
    if (chunk > 0)
        memcpy(buffer->data + buffer->size, data, chunk);
    buffer->size += chunk;
    buffer->data[buffer->size] = 0;
    return chunk;
}

RequestResult httpclient::Request(const RequestOptions* options, const RequestProxyOptions* proxy,
                                  const RequestSslOptions* ssl) {
    RequestResult result;
    if (!options)
        return result;
    // The request's one deadline, for its name lookups and then its transfer.
    const auto deadline =
        TransferHosts::Clock::now() + std::chrono::milliseconds(boundedTimeoutMs(options->timeout));
    curl_global_init(CURL_GLOBAL_ALL);
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.curlCode = CURLE_FAILED_INIT;
        result.errorText = curl_easy_strerror(CURLE_FAILED_INIT);
        return result;
    }

    curl_easy_setopt(curl, CURLOPT_URL, options->url.c_str());
    // Only the web's own schemes, also where a redirect points; file:// and the others are
    // refused before any transfer.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // The worker thread must not take libcurl's signals.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, openSocket);
    if (options->method == CURLOPT_POST) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options->postData.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(options->postData.size()));
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }

    curl_slist* headerList = nullptr;
    for (const std::string& line : options->headers) {
        if (curl_slist* longer = curl_slist_append(headerList, line.c_str()))
            headerList = longer;
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);

    // The request's proxy, else the environment's: the way the hosts below decide on is handed
    // to libcurl with them.
    const bool proxyGiven = proxy && !proxy->host.empty();
    const ProxyRoute route = proxyGiven ? ProxyRoute{proxy->host, proxy->port, proxy->noProxy}
                                        : ProxyRoute::fromEnvironment(options->url);
    // Apart, not as "user:password": a colon in the user name would split it wrongly.
    if (proxyGiven && !proxy->user.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy->user.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
    }

    bool filesRead = true;
    std::string certificateBytes, keyBytes;
    if (ssl) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, ssl->caFile.c_str());
        if (ssl->sessions && ssl->sessions->handle())
            curl_easy_setopt(curl, CURLOPT_SHARE, ssl->sessions->handle());
    }
    // Credentials only over TLS: to an http address none are given to libcurl, and a transfer
    // that carries them may not leave https, whatever the address turns out to be.
    const bool credentials =
        ssl && carriesCredentials(options->url) &&
        (!ssl->certificate.empty() || !ssl->key.empty() || !options->user.empty());
    if (credentials) {
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        if (!ssl->certificate.empty())
            filesRead = setBlob(curl, CURLOPT_SSLCERT_BLOB, ssl->certificate, certificateBytes);
        if (!ssl->keyPassword.empty())
            curl_easy_setopt(curl, CURLOPT_KEYPASSWD, ssl->keyPassword.c_str());
        if (filesRead && !ssl->key.empty())
            filesRead = setBlob(curl, CURLOPT_SSLKEY_BLOB, ssl->key, keyBytes);
        if (!options->user.empty()) {
            curl_easy_setopt(curl, CURLOPT_USERNAME, options->user.c_str());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, options->password.c_str());
        }
    }

    WriteBuffer bodyBuffer, headerBuffer;
    bodyBuffer.limit = headerBuffer.limit = receiveLimit();
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bodyBuffer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, WriteCallback);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headerBuffer);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "libcurl-agent/1.0");
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);

    // A certificate or key that cannot be read is the same failure libcurl reports for one
    // it cannot use; no connection is made.
    CURLcode code = filesRead ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
    TransferHosts hosts(options->url, route, options->lookups);
    if (code == CURLE_OK)
        code = hosts.lookUp(deadline);
    if (code == CURLE_OK) {
        hosts.handTo(curl);
        // The rest of the deadline, for the connect, the TLS handshake and every byte.
        const long left = static_cast<long>(
            std::chrono::ceil<std::chrono::milliseconds>(deadline - TransferHosts::Clock::now())
                .count());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, left);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, left);
        code = left > 0 ? curl_easy_perform(curl) : CURLE_OPERATION_TIMEDOUT;
    }

    result.body = bodyBuffer.data ? bodyBuffer.data : "";
    result.headers = headerBuffer.data ? headerBuffer.data : "";
    releaseBuffer(bodyBuffer);
    releaseBuffer(headerBuffer);
    if (code != CURLE_OK) {
        result.curlCode = code;
        result.errorText = curl_easy_strerror(code);
    } else {
        long responseCode = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &responseCode);
        result.responseCode = static_cast<int32_t>(responseCode);
    }
    curl_slist_free_all(headerList);
    curl_easy_cleanup(curl);
    OPENSSL_cleanse(keyBytes.data(), keyBytes.size());
    return result;
}
