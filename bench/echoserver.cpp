/*
 * Echoes every WebSocket message back over TLS on loopback. The callback gathers a message's
 * fragments into its session's string and queues the finished message with its text or binary
 * kind. It then asks for a writable callback, which sends one queued message per call and asks
 * again while more wait. runEchoServer builds the context, marks ready once it exists, and
 * services it on the calling thread until the stop flag is seen.
 */
#include "echoserver.h"

#include <libwebsockets.h>

#include <cstring>
#include <deque>
#include <vector>

namespace bench {

namespace {

// The library gives each connection raw per-session memory of this size, so the members are
// pointers set up on establish and freed on close.
struct EchoSession {
    std::string* collecting;
    std::deque<std::pair<std::string, bool>>* outgoing; // message, binary
};

int echoCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    auto* session = static_cast<EchoSession*>(user);
    switch (reason) {
    case LWS_CALLBACK_ESTABLISHED:
        session->collecting = new std::string;
        session->outgoing = new std::deque<std::pair<std::string, bool>>;
        return 0;
    case LWS_CALLBACK_CLOSED:
        delete session->collecting;
        delete session->outgoing;
        session->collecting = nullptr;
        session->outgoing = nullptr;
        return 0;
    case LWS_CALLBACK_RECEIVE:
        session->collecting->append(static_cast<const char*>(in), len);
        if (lws_is_final_fragment(wsi)) {
            // Moving leaves the string valid but unspecified; clear makes it empty for the next
            // message.
            session->outgoing->emplace_back(std::move(*session->collecting),
                                            lws_frame_is_binary(wsi) != 0);
            session->collecting->clear();
            lws_callback_on_writable(wsi);
        }
        return 0;
    case LWS_CALLBACK_SERVER_WRITEABLE: {
        if (!session->outgoing || session->outgoing->empty())
            return 0;
        auto& [message, binary] = session->outgoing->front();
        // lws_write needs LWS_PRE free bytes before the payload for the frame header.
        std::vector<unsigned char> buffer(LWS_PRE + message.size());
        memcpy(buffer.data() + LWS_PRE, message.data(), message.size());
        int written = lws_write(wsi, buffer.data() + LWS_PRE, message.size(),
                                binary ? LWS_WRITE_BINARY : LWS_WRITE_TEXT);
        // A short write returns -1, which closes the connection.
        if (written < static_cast<int>(message.size()))
            return -1;
        session->outgoing->pop_front();
        if (!session->outgoing->empty())
            lws_callback_on_writable(wsi);
        return 0;
    }
    default:
        return 0;
    }
}

// Does nothing; the timer firing only wakes lws_service.
void passTimer(lws_sorted_usec_list_t*) {}

} // namespace

int runEchoServer(int port, const std::string& certFile, const std::string& keyFile,
                  EchoServerControl& control) {
    lws_set_log_level(0, nullptr);
    lws_protocols protocols[2] = {};
    protocols[0].name = "";
    protocols[0].callback = echoCallback;
    protocols[0].per_session_data_size = sizeof(EchoSession);
    protocols[0].rx_buffer_size = 1048576;

    lws_context_creation_info info = {};
    info.port = port;
    info.iface = "127.0.0.1";
    info.protocols = protocols;
    info.gid = -1;
    info.uid = -1;
    info.ssl_cert_filepath = certFile.c_str();
    info.ssl_private_key_filepath = keyFile.c_str();
    info.options = LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT | LWS_SERVER_OPTION_DISABLE_IPV6;
    lws_context* context = lws_create_context(&info);
    if (!context)
        return -100;
    control.ready = true;

    // lws_service waits until its next scheduled event; this timer bounds each pass so that
    // the stop flag is seen.
    lws_sorted_usec_list_t pass = {};
    while (!control.stop) {
        lws_sul_schedule(context, 0, &pass, passTimer, 10 * LWS_US_PER_MS);
        if (lws_service(context, 0) < 0)
            break;
    }
    // Cancelled before the context goes, since the timer lives on this stack.
    lws_sul_cancel(&pass);
    lws_context_destroy(context);
    return 0;
}

} // namespace bench
