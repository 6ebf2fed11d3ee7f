/*
 * Reads certificates, keys, CA bundles and Diffie-Hellman parameters from the PEM files a
 * configuration map names, opening them through certificatefile.h. Small helpers look up map keys
 * and turn a pass phrase into the user data that password_cb copies out for OpenSSL's PEM readers.
 * ReadCertificate keeps one open file and a restart flag between calls, so a file of several
 * certificates is handed out one per call. Every other reader opens, reads and closes within its
 * call. CA files are read as text, split by pemCertificateBlocks and parsed block by block.
 */
#include "certificateaccessdefault.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "certificatefile.h"

const char* const CertificateAccessDefault::TYPE = "DEFAULT";
const char* const CertificateAccessParameter::TYPE = "PARAMETER";

namespace {

// Null for no map or no such key, so a missing key is told apart from one stored with an empty
// value.
const std::string* entry(const CertificateConfigMap* map, const char* key) {
    if (!map)
        return nullptr;
    auto found = map->find(key);
    return found == map->end() ? nullptr : &found->second;
}

std::string entryOrEmpty(const CertificateConfigMap* map, const char* key) {
    const std::string* value = entry(map, key);
    return value ? *value : std::string();
}

// The pass phrase as the PEM readers' user data: null for none, so that an encrypted file
// fails instead of OpenSSL asking on the terminal.
void* passData(const std::string& passPhrase) {
    // The pointer is valid only while passPhrase lives; each caller keeps it in a local that
    // outlives its PEM read.
    return passPhrase.empty() ? nullptr : const_cast<char*>(passPhrase.c_str());
}

// The number of PEM certificates in the file (0 when it does not open).
int countCertificates(const char* path) {
    FILE* file = openCertificateFile(path);
    if (!file)
        return 0;
    // The read that ends the count always fails; its error is not the caller's business.
    ERR_set_mark();
    int count = 0;
    // Each certificate is freed as soon as it is counted. With no pass phrase, an encrypted block
    // ends the count there.
    while (X509* certificate =
               PEM_read_X509(file, nullptr, CertificateAccessDefault::password_cb, nullptr)) {
        X509_free(certificate);
        ++count;
    }
    ERR_pop_to_mark();
    fclose(file);
    return count;
}

// The file's text as pieces of up to 254 bytes, each taken up to a zero byte inside it.
bool readFileText(const char* path, tString& text) {
    std::string bytes;
    if (!readCertificateFile(path, bytes))
        return false;
    constexpr size_t piece = 254;
    // Example: 600 bytes give pieces at 0, 254 and 508, of 254, 254 and 92 bytes; a zero byte 10
    // bytes into the second piece keeps only those 10, and reading resumes at 508.
    for (size_t at = 0; at < bytes.size(); at += piece) {
        size_t length = std::min(piece, bytes.size() - at);
        const char* start = bytes.data() + at;
        const void* zero = memchr(start, 0, length);
        if (zero)
            length = static_cast<size_t>(static_cast<const char*>(zero) - start);
        if (length > 0)
            text.Concat(tString(start, static_cast<unsigned char>(0), length));
    }
    return true;
}

} // namespace

// Each search starts after the previous end marker, so blocks come out in file order without
// overlap; a second begin marker before an end marker stays inside the same block.
std::vector<std::string> pemCertificateBlocks(const char* text, size_t length) {
    static constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
    static constexpr std::string_view end = "-----END CERTIFICATE-----";
    std::vector<std::string> blocks;
    if (!text)
        return blocks;
    std::string_view all(text, length);
    size_t at = 0;
    for (;;) {
        size_t first = all.find(begin, at);
        if (first == std::string_view::npos)
            break;
        size_t last = all.find(end, first + begin.size());
        if (last == std::string_view::npos)
            break;
        last += end.size();
        blocks.emplace_back(all.substr(first, last - first));
        at = last;
    }
    return blocks;
}

CertificateAccessDefault::~CertificateAccessDefault() {
    closeFile();
}

void CertificateAccessDefault::closeFile() {
    if (file) {
        fclose(file);
        file = nullptr;
    }
}

int CertificateAccessDefault::password_cb(char* buffer, int size, int, void* userData) {
    if (!userData || !buffer || size <= 0)
        return 0;
    const char* passPhrase = static_cast<const char*>(userData);
    // strnlen stops at size, so a longer pass phrase is cut to fit; no NUL is written, and the
    // returned length is what OpenSSL uses. Example: size 1024 and "abc" copy 3 bytes and return
    // 3.
    size_t length = strnlen(passPhrase, static_cast<size_t>(size));
    memcpy(buffer, passPhrase, length);
    return static_cast<int>(length);
}

bool CertificateAccessDefault::HasPrivateKeyConfigured(CertificateConfigMap* map) {
    const std::string* name = entry(map, "key.filename");
    // An empty value, as CreateCompatibleConfig stores for an empty key text, counts as no key.
    return name && !name->empty();
}

X509* CertificateAccessDefault::ReadCertificate(CertificateConfigMap* map) {
    const std::string* name = entry(map, "cert.filename");
    if (!name)
        return nullptr;
    std::string passPhrase = entryOrEmpty(map, "cert.password");
    int count = countCertificates(name->c_str());
    // restart is set true only after closeFile, so this opens the file at its first certificate;
    // otherwise the open file continues where the last call stopped.
    if (restart && !file) {
        file = openCertificateFile(name->c_str());
        if (!file)
            return nullptr;
    }
    X509* certificate = PEM_read_X509(file, nullptr, password_cb, passData(passPhrase));
    if (certificate) {
        // Example, three certificates: calls 1 to 3 return them with the file kept open, call 4
        // reads nothing, closes and returns null, call 5 starts over. With one certificate the
        // file is closed after each read, so every call returns it.
        if (count < 2) {
            closeFile();
            restart = true;
        } else {
            restart = false;
        }
        return certificate;
    }
    // Past the last certificate (or none at all): the next call starts from the first.
    closeFile();
    restart = true;
    return nullptr;
}

EVP_PKEY* CertificateAccessDefault::ReadPrivateKey(CertificateConfigMap* map) {
    const std::string* name = entry(map, "key.filename");
    if (!name)
        return nullptr;
    std::string passPhrase = entryOrEmpty(map, "key.password");
    FILE* keyFile = openCertificateFile(name->c_str());
    if (!keyFile)
        return nullptr;
    EVP_PKEY* key = PEM_read_PrivateKey(keyFile, nullptr, password_cb, passData(passPhrase));
    fclose(keyFile);
    return key;
}

tString CertificateAccessDefault::ReadPublicCertificate(CertificateConfigMap* map) {
    tString text;
    const std::string* name = entry(map, "cert.filename");
    if (name)
        readFileText(name->c_str(), text);
    return text;
}

bool CertificateAccessDefault::ReadCACertificate(CertificateConfigMap* map, std::list<X509*>& out,
                                                 unsigned char) {
    const std::string* name = entry(map, "cert.filename");
    if (!name)
        return false;
    std::string passPhrase = entryOrEmpty(map, "cert.password");
    tString text;
    if (!readFileText(name->c_str(), text))
        return false;
    // Each block gets its own memory buffer, so a block that does not parse is skipped and the
    // next is still read.
    for (const std::string& block : pemCertificateBlocks(text.c_str(), text.Length())) {
        BIO* memory = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
        if (!memory)
            continue;
        if (X509* certificate =
                PEM_read_bio_X509(memory, nullptr, password_cb, passData(passPhrase)))
            out.push_back(certificate);
        BIO_free(memory);
    }
    return true;
}

EVP_PKEY* CertificateAccessDefault::ReadDHParams(CertificateConfigMap* map) {
    // A missing key gives an empty name, which openCertificateFile refuses, so the result is null.
    std::string name = entryOrEmpty(map, "cert.filename");
    FILE* parametersFile = openCertificateFile(name.c_str());
    if (!parametersFile)
        return nullptr;
    EVP_PKEY* parameters = readDHParameters(parametersFile);
    fclose(parametersFile);
    return parameters;
}

tString CertificateAccessDefault::GetStringParam(CertificateConfigMap* map) {
    tString text;
    if (!map)
        return text;
    const std::string* type = entry(map, "type");
    const std::string* fromParam = entry(map, "fromParam");
    // fromParam "1" wins over type. Example: type "DEFAULT" and cert.filename "a.pem" without a
    // key give "Type:[DEFAULT] Certificate:[a.pem] ".
    if (fromParam && *fromParam == "1") {
        text.Concat("Type:[Parameter] ");
    } else if (type) {
        text.Concat("Type:[");
        text.Concat(type->c_str());
        text.Concat("] ");
    }
    if (const std::string* certificate = entry(map, "cert.filename")) {
        text.Concat("Certificate:[");
        text.Concat(certificate->c_str());
        text.Concat("] ");
    }
    if (const std::string* key = entry(map, "key.filename")) {
        text.Concat("Private Key:[");
        text.Concat(key->c_str());
        text.Concat("] ");
    }
    return text;
}
