/*
 * Builds the certificate set by running openssl through the shell. The two self-signed CAs come
 * first, then three keys whose requests the first CA signs, then a self-signed localhost
 * certificate. The && chain stops at the first failing step, so a false return can leave some of
 * the files already written.
 */
#include "testpki.h"

#include "testsupport.h"

namespace testsupport {

namespace {

// Single quotes keep spaces and other shell characters in a path from splitting the command line.
std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

// A new P-256 key and a self-signed CA certificate.
bool makeCA(const std::string& cert, const std::string& key, const std::string& name) {
    // -nodes leaves the key unencrypted; openssl's output goes to /dev/null, so only its exit
    // status tells of failure.
    return run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256"
               " -days 2 -subj '/CN=" +
               name + "' -keyout " + quoted(key) + " -out " + quoted(cert) + " >/dev/null 2>&1") ==
           0;
}

// A new P-256 key and a certificate for subject signed by the CA, with the extensions.
bool makeSigned(const std::string& folder, const std::string& cert, const std::string& key,
                const std::string& subject, const std::string& extensions,
                const std::string& caCert, const std::string& caKey) {
    std::string request = cert + ".csr";
    std::string extFile = cert + ".ext";
    writeFile(extFile, extensions);
    // The request and extension files stay beside the certificate. A fixed -CAserial in folder
    // with -CAcreateserial makes the first signing create the serial file and each later signing
    // continue from it.
    return run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '" +
               subject + "' -keyout " + quoted(key) + " -out " + quoted(request) +
               " >/dev/null 2>&1") == 0 &&
           run("openssl x509 -req -sha256 -days 2 -in " + quoted(request) + " -CA " +
               quoted(caCert) + " -CAkey " + quoted(caKey) + " -CAcreateserial -CAserial " +
               quoted(folder + "/ca.srl") + " -extfile " + quoted(extFile) + " -out " +
               quoted(cert) + " >/dev/null 2>&1") == 0;
}

} // namespace

bool TestPKI::make(const std::string& folder) {
    caCert = folder + "/ca.crt";
    caKey = folder + "/ca.key";
    serverCert = folder + "/server.crt";
    serverKey = folder + "/server.key";
    selfSignedCert = folder + "/selfsigned.crt";
    selfSignedKey = folder + "/selfsigned.key";
    clientCert = folder + "/client.crt";
    clientKey = folder + "/client.key";
    otherCaCert = folder + "/otherca.crt";
    otherCaKey = folder + "/otherca.key";
    wrongNameCert = folder + "/wrongname.crt";
    wrongNameKey = folder + "/wrongname.key";
    const std::string serverNames = "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                                    "basicConstraints=CA:FALSE\n";
    // Both CAs are made before any signing, because makeSigned reads caCert and caKey from disk.
    return makeCA(caCert, caKey, "Ondrel Test CA") &&
           makeCA(otherCaCert, otherCaKey, "Ondrel Other CA") &&
           makeSigned(folder, serverCert, serverKey, "/CN=localhost", serverNames, caCert, caKey) &&
           makeSigned(folder, wrongNameCert, wrongNameKey, "/CN=wrong.example",
                      "subjectAltName=DNS:wrong.example\nbasicConstraints=CA:FALSE\n", caCert,
                      caKey) &&
           makeSigned(folder, clientCert, clientKey, "/CN=Test Client",
                      "basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n", caCert, caKey) &&
           run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256"
               " -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1"
               " -keyout " +
               quoted(selfSignedKey) + " -out " + quoted(selfSignedCert) + " >/dev/null 2>&1") == 0;
}

} // namespace testsupport
