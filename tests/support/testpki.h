// Throwaway certificates for TLS tests, made with openssl(1) at test time and valid for two
// days: a test CA, a server certificate it signed for localhost and 127.0.0.1, a self-signed
// server certificate for the same names, a client certificate the CA signed, and a second CA
// that signed nothing the servers use. Keys are P-256 and unencrypted.
#pragma once

#include <string>

namespace testsupport {

struct TestPKI {
    std::string caCert, caKey;
    std::string serverCert, serverKey;         // CN=localhost, signed by the CA
    std::string selfSignedCert, selfSignedKey; // CN=localhost, self-signed
    std::string clientCert, clientKey;         // CN=Test Client, signed by the CA
    std::string otherCaCert, otherCaKey;       // a CA nobody trusts
    std::string wrongNameCert, wrongNameKey;   // CN=wrong.example, signed by the CA

    // Makes every file in folder; false when openssl failed.
    bool make(const std::string& folder);
};

} // namespace testsupport
