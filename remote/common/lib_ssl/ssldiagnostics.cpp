/*
 * Turns OpenSSL codes into text through small code-to-text tables, each searched with nameOf and a
 * fallback text for codes not listed. The error drains only empty the thread's OpenSSL error
 * queue. formatTLSTraceEntry builds a protocol-trace entry (a header line and a hex dump), and
 * msg_cb prints it. The rest describes a socket's settings, lists ciphers through a temporary
 * connection, and maps the signature hash codes to digests and NIDs through one table.
 */
#include "ssldiagnostics.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstdio>
#include <cstring>

#include "vxbase.h"

namespace {

// One code and its text.
struct Named {
    int code;
    const char* text;
};

// Linear scan where the first matching entry wins. N is taken from the array itself, so the tables
// need no end marker, and an unlisted code gets the caller's fallback.
template <size_t N> const char* nameOf(const Named (&table)[N], int code, const char* other) {
    for (const Named& entry : table) {
        if (entry.code == code)
            return entry.text;
    }
    return other;
}

constexpr Named errorKinds[] = {
    {SSL_ERROR_NONE, "SSL_ERROR_NONE"},
    {SSL_ERROR_SSL, "SSL_ERROR_SSL"},
    {SSL_ERROR_WANT_READ, "SSL_ERROR_WANT_READ"},
    {SSL_ERROR_WANT_WRITE, "SSL_ERROR_WANT_WRITE"},
    {SSL_ERROR_WANT_X509_LOOKUP, "SSL_ERROR_WANT_X509_LOOKUP"},
    {SSL_ERROR_SYSCALL, "SSL_ERROR_SYSCALL"},
    {SSL_ERROR_ZERO_RETURN, "SSL_ERROR_ZERO_RETURN"},
};

} // namespace

const char* sslErrorName(int kind) {
    return nameOf(errorKinds, kind, "SSL error not listed");
}

// Every parameter is ignored. Emptying the queue keeps these errors from being reported by a later
// ERR_get_error on the same thread.
void showSSLError(int, const std::string&, int, tString*, tString*, unsigned short) {
    ERR_clear_error();
}

void showErrors(const SSLOptions*) {
    ERR_clear_error();
}

// The kind SSL_get_error returns is discarded. result comes back unchanged, so the call can wrap
// the failing expression.
int xShowSSLError(const SSLOptions*, int result, SSL* connection) {
    if (connection)
        SSL_get_error(connection, result);
    ERR_clear_error();
    return result;
}

namespace {

// The protocol versions a trace names, with the blank that follows each.
constexpr Named versions[] = {
    {SSL3_VERSION, "SSL 3.0 "},         {TLS1_VERSION, "TLS 1.0 "},   {TLS1_1_VERSION, "TLS 1.1 "},
    {TLS1_2_VERSION, "TLS 1.2 "},       {TLS1_3_VERSION, "TLS 1.3 "}, {DTLS1_VERSION, "DTLS 1.0 "},
    {DTLS1_BAD_VER, "DTLS 1.0 (bad) "},
};

constexpr Named alertDescriptions[] = {
    {0, " close_notify"},
    {10, " unexpected_message"},
    {20, " bad_record_mac"},
    {21, " decryption_failed"},
    {22, " record_overflow"},
    {30, " decompression_failure"},
    {40, " handshake_failure"},
    {42, " bad_certificate"},
    {43, " unsupported_certificate"},
    {44, " certificate_revoked"},
    {45, " certificate_expired"},
    {46, " certificate_unknown"},
    {47, " illegal_parameter"},
    {48, " unknown_ca"},
    {49, " access_denied"},
    {50, " decode_error"},
    {51, " decrypt_error"},
    {60, " export_restriction"},
    {70, " protocol_version"},
    {71, " insufficient_security"},
    {80, " internal_error"},
    {90, " user_canceled"},
    {100, " no_renegotiation"},
    {110, " unsupported_extension"},
    {111, " certificate_unobtainable"},
    {112, " unrecognized_name"},
    {113, " bad_certificate_status_response"},
    {114, " bad_certificate_hash_value"},
    {115, " unknown_psk_identity"},
};

constexpr Named handshakeTypes[] = {
    {0, ", HelloRequest"},        {1, ", ClientHello"},      {2, ", ServerHello"},
    {3, ", HelloVerifyRequest"},  {11, ", Certificate"},     {12, ", ServerKeyExchange"},
    {13, ", CertificateRequest"}, {14, ", ServerHelloDone"}, {15, ", CertificateVerify"},
    {16, ", ClientKeyExchange"},  {20, ", Finished"},
};

constexpr Named ssl2Messages[] = {
    {0, ", ERROR:"},          {1, ", CLIENT-HELLO"},        {2, ", CLIENT-MASTER-KEY"},
    {3, ", CLIENT-FINISHED"}, {4, ", SERVER-HELLO"},        {5, ", SERVER-VERIFY"},
    {6, ", SERVER-FINISHED"}, {7, ", REQUEST-CERTIFICATE"}, {8, ", CLIENT-CERTIFICATE"},
};

constexpr Named ssl2Errors[] = {
    {1, " NO-CIPHER-ERROR"},
    {2, " NO-CERTIFICATE-ERROR"},
    {4, " BAD-CERTIFICATE-ERROR"},
    {6, " UNSUPPORTED-CERTIFICATE-TYPE-ERROR"},
};

const char* versionText(int version) {
    return version == 2 ? "SSL 2.0" : nameOf(versions, version, "???");
}

// Membership test: a null fallback means the version is not one of the listed SSL 3.0, TLS or DTLS
// versions.
bool isTLSOrDTLS(int version) {
    return nameOf(versions, version, nullptr) != nullptr;
}

// The error code is bytes 1 and 2, high byte first. For example, {0, 0x00, 0x02} gives 2, which is
// " NO-CERTIFICATE-ERROR". Fewer than three bytes cannot hold a code.
const char* ssl2Error(const unsigned char* data, size_t length) {
    if (length < 3)
        return " ???";
    return nameOf(ssl2Errors, (data[1] << 8) | data[2], " ???");
}

} // namespace

std::string formatTLSTraceEntry(int written, int version, int contentType,
                                const unsigned char* data, size_t length) {
    // Null data counts as an empty message, so no byte is read and no dump is written.
    if (!data)
        length = 0;
    const char* type = "";
    const char* detail1 = "";
    const char* detail2 = "";
    // For SSL 2.0 the type stays empty and byte 0 names the message. Message 0 is an error, whose
    // code follows in bytes 1 and 2.
    if (version == 2) {
        detail1 = "???";
        if (length > 0) {
            detail1 = nameOf(ssl2Messages, data[0], "???");
            if (data[0] == 0)
                detail2 = ssl2Error(data, length);
        }
    } else if (isTLSOrDTLS(version)) {
        switch (contentType) {
        case 20:
            type = "ChangeCipherSpec";
            break;
        case 21:
            type = "Alert";
            if (length != 2) {
                detail1 = ", ???";
            } else {
                detail1 = data[0] == 1 ? ", warning" : data[0] == 2 ? ", fatal" : ", ???";
                detail2 = nameOf(alertDescriptions, data[1], " ???");
            }
            break;
        case 22:
            type = "Handshake";
            // Byte 0 of a handshake message is its type, for example 1 for ", ClientHello".
            detail1 = length > 0 ? nameOf(handshakeTypes, data[0], "???") : "???";
            break;
        case 24:
            type = "???";
            detail1 = length > 0 && data[0] == 1   ? ", HeartbeatRequest"
                      : length > 0 && data[0] == 2 ? ", HeartbeatResponse"
                                                   : ", Heartbeat";
            break;
        default:
            type = "???";
            break;
        }
    }

    // Example: written 1, TLS 1.2, type 22, four bytes starting with 1 gives ">>> TLS 1.2
    // Handshake [length 0004], ClientHello" and then the line "    01 .. .. ..".
    std::string entry = written ? ">>>" : "<<<";
    entry += ' ';
    entry += versionText(version);
    entry += type;
    char number[32];
    // The length is printed in hex with at least four digits, so 300 bytes show as 012c.
    snprintf(number, sizeof number, " [length %04lx]", static_cast<unsigned long>(length));
    entry += number;
    entry += detail1;
    entry += detail2;
    entry += '\n';
    if (length > 0) {
        // Room for three characters per byte, the five characters of each line break, and a little
        // slack for the indent and the end.
        entry.reserve(entry.size() + length * 3 + (length / 16) * 5 + 8);
        entry += "   ";
        for (size_t i = 0; i < length; ++i) {
            snprintf(number, sizeof number, " %02x", data[i]);
            entry += number;
            // A break follows every sixteenth byte except the last one, so a 32-byte message gives
            // exactly two dump lines and no empty third line.
            if ((i + 1) % 16 == 0 && i + 1 < length)
                entry += "\n\r   ";
        }
        entry += "\n\r";
    }
    return entry;
}

void msg_cb(int written, int version, int contentType, const void* data, size_t length, SSL*,
            void*) {
    std::string entry = formatTLSTraceEntry(written, version, contentType,
                                            static_cast<const unsigned char*>(data), length);
    // The entry goes in as an argument to "%s", so any '%' in it is printed rather than read as a
    // format.
    vxprintf("%s", entry.c_str());
}

void apps_ssl_info_callback(const SSL* connection, int where, int) {
    // Only the start and end of a handshake are of interest; every other event and a null
    // connection return at once.
    if (!connection || !(where & (SSL_CB_HANDSHAKE_START | SSL_CB_HANDSHAKE_DONE)))
        return;
    // Read, not shown: the state callback reports nothing in this system.
    (void)SSL_get_version(connection);
    (void)SSL_get_current_cipher(connection);
}

// Appends to text and never clears it. Each protocol flag that is set adds its version, and
// "(none)" appears when no TLS version is on.
void appendTLSInfoState(tString& text, const SSLOptions& options, unsigned short port) {
    text.Concat("  Listening port ");
    text.Concat(itostrz(port));
    text.Concat(".\n");
    if (options.tempDH)
        text.Concat("  Using temp DH parameters.\n");
    if (options.defaultDH)
        text.Concat("  Using default DH parameters.\n");
    text.Concat("  SSL Protocol version -> ");
    if (options.sslV3)
        text.Concat("3");
    text.Concat("\n  TLS Protocol version -> ");
    if (!options.tlsV1_0 && !options.tlsV1_1 && !options.tlsV1_2 && !options.tlsV1_3)
        text.Concat("(none)");
    if (options.tlsV1_0)
        text.Concat("1.0\n");
    if (options.tlsV1_1)
        text.Concat("1.1 ");
    if (options.tlsV1_2)
        text.Concat("1.2 ");
    if (options.tlsV1_3)
        text.Concat("1.3 ");
    text.Concat("\n");
    if (options.bugWorkarounds)
        text.Concat("  The SSL_OP_APP option is active.\n");
    if (options.stateInfo)
        text.Concat("  The callback state information is active.\n");
    if (options.passPhrase)
        text.Concat("  The PassPhrase is supplied.\n");
    if (options.caInvalid)
        text.Concat("  CA path or CA file are invalid.\n");
}

// SSL_get_cipher_list works on a connection, so a short-lived one is made from the context and
// freed. The index loop ends at the first null name.
std::string availableCipherList(SSL_CTX* context) {
    std::string list;
    if (!context)
        return list;
    SSL* connection = SSL_new(context);
    if (!connection) {
        // A failed SSL_new leaves errors queued, and they are dropped so the next caller does not
        // see them.
        ERR_clear_error();
        return list;
    }
    for (int i = 0;; ++i) {
        const char* name = SSL_get_cipher_list(connection, i);
        if (!name)
            break;
        if (!list.empty())
            list += ':';
        list += name;
    }
    SSL_free(connection);
    return list;
}

// Each suite is found by substring in list, and a null list counts as naming none. For example,
// "TLS_AES_256_GCM_SHA384" leaves the other four, joined by ':'.
std::string GetTLS1_3CiphersMissingInList(const char* list) {
    static const char* const suites[] = {
        "TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384",   "TLS_CHACHA20_POLY1305_SHA256",
        "TLS_AES_128_CCM_SHA256", "TLS_AES_128_CCM_8_SHA256",
    };
    std::string missing;
    for (const char* suite : suites) {
        if (list && strstr(list, suite))
            continue;
        if (!missing.empty())
            missing += ':';
        missing += suite;
    }
    return missing;
}

namespace {

// The hash-algorithm codes of the signature messages.
struct Digest {
    int code;
    int nid;
    const EVP_MD* (*digest)();
};

// Each entry pairs a code with its NID and a digest getter. The getter is only called when
// digestType asks for it.
constexpr Digest digests[] = {
    {1, NID_md5, EVP_md5},       {2, NID_ripemd160, EVP_ripemd160}, {3, NID_sha1, EVP_sha1},
    {4, NID_sha224, EVP_sha224}, {5, NID_sha256, EVP_sha256},       {6, NID_sha384, EVP_sha384},
    {7, NID_sha512, EVP_sha512},
};

// Linear search that returns null for a code not in the table.
const Digest* digestOf(int code) {
    for (const Digest& entry : digests) {
        if (entry.code == code)
            return &entry;
    }
    return nullptr;
}

} // namespace

const EVP_MD* digestType(int code) {
    const Digest* entry = digestOf(code);
    return entry ? entry->digest() : nullptr;
}

// An unknown code is reported through DoAssert with this file's name and the current line.
int nidType(int code) {
    const Digest* entry = digestOf(code);
    if (!entry)
        DoAssert("remote/common/lib_ssl/ssldiagnostics", __LINE__, "Invalid hash algorithm", 0);
    return entry->nid;
}
