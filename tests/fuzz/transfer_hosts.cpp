// The hosts of an HTTP transfer, read from a request's address and a proxy's, looked up and
// handed to libcurl (httplookups.h). The first byte picks the input:
//   0  the address, the proxy and the no-proxy list as given, NUL between them: whatever they
//      hold, the lookups end in one of the answers a transfer may give, and their addresses
//      are handed over;
//   1  an address built from the bytes whose host is a numeric IPv4 address or "localhost",
//      with or without a port, path and query: it is answered without any lookup slot, so it
//      always succeeds.
// The pool has no slot at all: every name that would need one is refused at once, and nothing
// asks a name server.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <curl/curl.h>

#include "httplookups.h"

namespace {

void check(bool holds) {
    if (!holds)
        std::abort();
}

tLookupBounds withoutSlots() {
    tLookupBounds bounds;
    bounds.slots = 0;
    return bounds;
}

tLookupPool& noSlots() {
    static tLookupPool pool(withoutSlots());
    return pool;
}

CURLcode lookUpAndHand(const std::string& url, const ProxyRoute& route) {
    TransferHosts hosts(url, route, HttpLookups{tLookupShare::fresh("fuzz"), &noSlots()});
    const CURLcode code = hosts.lookUp(TransferHosts::Clock::now() + std::chrono::seconds(10));
    if (CURL* curl = curl_easy_init()) {
        hosts.handTo(curl);
        curl_easy_cleanup(curl);
    }
    return code;
}

// The text up to the next NUL, the rest after it.
std::string take(std::string& rest) {
    const std::size_t end = rest.find('\0');
    std::string piece = rest.substr(0, end);
    rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
    return piece;
}

} // namespace

int fuzz_transfer_hosts(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        const std::string url = take(rest);
        ProxyRoute route;
        route.address = take(rest);
        route.noProxy = take(rest);
        route.port = rest.empty() ? 0 : static_cast<unsigned char>(rest[0]);
        const CURLcode code = lookUpAndHand(url, route);
        check(code == CURLE_OK || code == CURLE_COULDNT_RESOLVE_HOST ||
              code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_OPERATION_TIMEDOUT);
        return 0;
    }
    const auto byte = [&rest](std::size_t at) {
        return at < rest.size() ? static_cast<unsigned char>(rest[at]) : 0u;
    };
    std::string host = "localhost";
    if (byte(0) % 2 == 0)
        host = std::to_string(byte(1)) + "." + std::to_string(byte(2)) + "." +
               std::to_string(byte(3)) + "." + std::to_string(byte(4));
    std::string url = (byte(5) % 2 == 0 ? "http://" : "HTTPS://") + host;
    if (byte(6) % 2 == 0)
        url += ":" + std::to_string(1 + byte(7) * 256 + byte(8));
    url += "/";
    for (std::size_t at = 9; at < rest.size(); ++at) {
        const char c = rest[at];
        // The path and query: any byte that ends neither.
        if (c != '#' && c > ' ' && static_cast<unsigned char>(c) < 0x7F)
            url += c;
    }
    check(lookUpAndHand(url, ProxyRoute{}) == CURLE_OK);
    return 0;
}
