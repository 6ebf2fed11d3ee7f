#include "ssldiagnostics.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstdio>
#include <cstring>

#include "vxbase.h"

const char* sslErrorName(int kind) {
    switch (kind) {
    case SSL_ERROR_NONE:
        return "SSL_ERROR_NONE";
    case SSL_ERROR_SSL:
        return "SSL_ERROR_SSL";
    case SSL_ERROR_WANT_READ:
        return "SSL_ERROR_WANT_READ";
    case SSL_ERROR_WANT_WRITE:
        return "SSL_ERROR_WANT_WRITE";
    case SSL_ERROR_WANT_X509_LOOKUP:
        return "SSL_ERROR_WANT_X509_LOOKUP";
    case SSL_ERROR_SYSCALL:
        return "SSL_ERROR_SYSCALL";
    case SSL_ERROR_ZERO_RETURN:
        return "SSL_ERROR_ZERO_RETURN";
    default:
        return "SSL error not listed";
    }
}

void showSSLError(int, const std::string&, int, tString*, tString*, unsigned short) {
    ERR_clear_error();
}

void showErrors(const SSLOptions*) {
    ERR_clear_error();
}

int xShowSSLError(const SSLOptions*, int result, SSL* connection) {
    if (connection)
        SSL_get_error(connection, result);
    ERR_clear_error();
    return result;
}

namespace {

const char* versionText(int version) {
    switch (version) {
    case SSL3_VERSION:
        return "SSL 3.0 ";
    case TLS1_VERSION:
        return "TLS 1.0 ";
    case TLS1_1_VERSION:
        return "TLS 1.1 ";
    case TLS1_2_VERSION:
        return "TLS 1.2 ";
    case TLS1_3_VERSION:
        return "TLS 1.3 ";
    case DTLS1_VERSION:
        return "DTLS 1.0 ";
    case DTLS1_BAD_VER:
        return "DTLS 1.0 (bad) ";
    case 2:
        return "SSL 2.0";
    default:
        return "???";
    }
}

bool isTLSOrDTLS(int version) {
    switch (version) {
    case SSL3_VERSION:
    case TLS1_VERSION:
    case TLS1_1_VERSION:
    case TLS1_2_VERSION:
    case TLS1_3_VERSION:
    case DTLS1_VERSION:
    case DTLS1_BAD_VER:
        return true;
    default:
        return false;
    }
}

const char* alertDescription(unsigned char code) {
    switch (code) {
    case 0:
        return " close_notify";
    case 10:
        return " unexpected_message";
    case 20:
        return " bad_record_mac";
    case 21:
        return " decryption_failed";
    case 22:
        return " record_overflow";
    case 30:
        return " decompression_failure";
    case 40:
        return " handshake_failure";
    case 42:
        return " bad_certificate";
    case 43:
        return " unsupported_certificate";
    case 44:
        return " certificate_revoked";
    case 45:
        return " certificate_expired";
    case 46:
        return " certificate_unknown";
    case 47:
        return " illegal_parameter";
    case 48:
        return " unknown_ca";
    case 49:
        return " access_denied";
    case 50:
        return " decode_error";
    case 51:
        return " decrypt_error";
    case 60:
        return " export_restriction";
    case 70:
        return " protocol_version";
    case 71:
        return " insufficient_security";
    case 80:
        return " internal_error";
    case 90:
        return " user_canceled";
    case 100:
        return " no_renegotiation";
    case 110:
        return " unsupported_extension";
    case 111:
        return " certificate_unobtainable";
    case 112:
        return " unrecognized_name";
    case 113:
        return " bad_certificate_status_response";
    case 114:
        return " bad_certificate_hash_value";
    case 115:
        return " unknown_psk_identity";
    default:
        return " ???";
    }
}

const char* handshakeType(unsigned char type) {
    switch (type) {
    case 0:
        return ", HelloRequest";
    case 1:
        return ", ClientHello";
    case 2:
        return ", ServerHello";
    case 3:
        return ", HelloVerifyRequest";
    case 11:
        return ", Certificate";
    case 12:
        return ", ServerKeyExchange";
    case 13:
        return ", CertificateRequest";
    case 14:
        return ", ServerHelloDone";
    case 15:
        return ", CertificateVerify";
    case 16:
        return ", ClientKeyExchange";
    case 20:
        return ", Finished";
    default:
        return "???";
    }
}

const char* ssl2Message(unsigned char type) {
    switch (type) {
    case 0:
        return ", ERROR:";
    case 1:
        return ", CLIENT-HELLO";
    case 2:
        return ", CLIENT-MASTER-KEY";
    case 3:
        return ", CLIENT-FINISHED";
    case 4:
        return ", SERVER-HELLO";
    case 5:
        return ", SERVER-VERIFY";
    case 6:
        return ", SERVER-FINISHED";
    case 7:
        return ", REQUEST-CERTIFICATE";
    case 8:
        return ", CLIENT-CERTIFICATE";
    default:
        return "???";
    }
}

const char* ssl2Error(const unsigned char* data, size_t length) {
    if (length < 3)
        return " ???";
    switch ((data[1] << 8) | data[2]) {
    case 1:
        return " NO-CIPHER-ERROR";
    case 2:
        return " NO-CERTIFICATE-ERROR";
    case 4:
        return " BAD-CERTIFICATE-ERROR";
    case 6:
        return " UNSUPPORTED-CERTIFICATE-TYPE-ERROR";
    default:
        return " ???";
    }
}

} // namespace

std::string formatTLSTraceEntry(int written, int version, int contentType,
                                const unsigned char* data, size_t length) {
    if (!data)
        length = 0;
    const char* type = "";
    const char* detail1 = "";
    const char* detail2 = "";
    if (version == 2) {
        detail1 = "???";
        if (length > 0) {
            detail1 = ssl2Message(data[0]);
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
                detail2 = alertDescription(data[1]);
            }
            break;
        case 22:
            type = "Handshake";
            detail1 = length > 0 ? handshakeType(data[0]) : "???";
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

    std::string entry = written ? ">>>" : "<<<";
    entry += ' ';
    entry += versionText(version);
    entry += type;
    char number[32];
    snprintf(number, sizeof number, " [length %04lx]", static_cast<unsigned long>(length));
    entry += number;
    entry += detail1;
    entry += detail2;
    entry += '\n';
    if (length > 0) {
        entry.reserve(entry.size() + length * 3 + (length / 16) * 5 + 8);
        entry += "   ";
        for (size_t i = 0; i < length; ++i) {
            snprintf(number, sizeof number, " %02x", data[i]);
            entry += number;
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
    vxprintf("%s", entry.c_str());
}

void apps_ssl_info_callback(const SSL* connection, int where, int) {
    if (!connection || !(where & (SSL_CB_HANDSHAKE_START | SSL_CB_HANDSHAKE_DONE)))
        return;
    // Read, not shown: the state callback reports nothing in this system.
    (void)SSL_get_version(connection);
    (void)SSL_get_current_cipher(connection);
}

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

std::string availableCipherList(SSL_CTX* context) {
    std::string list;
    if (!context)
        return list;
    SSL* connection = SSL_new(context);
    if (!connection) {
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

const EVP_MD* digestType(int code) {
    switch (code) {
    case 1:
        return EVP_md5();
    case 2:
        return EVP_ripemd160();
    case 3:
        return EVP_sha1();
    case 4:
        return EVP_sha224();
    case 5:
        return EVP_sha256();
    case 6:
        return EVP_sha384();
    case 7:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

int nidType(int code) {
    switch (code) {
    case 1:
        return NID_md5;
    case 2:
        return NID_ripemd160;
    case 3:
        return NID_sha1;
    case 4:
        return NID_sha224;
    case 5:
        return NID_sha256;
    case 6:
        return NID_sha384;
    case 7:
        return NID_sha512;
    default:
        DoAssert("remote/common/lib_ssl/ssldiagnostics", __LINE__, "Invalid hash algorithm", 0);
    }
}
