/*
 * Builds certificate sources and their configuration maps. Create picks CertificateAccessDefault
 * or CertificateAccessParameter by the map's type and hands it the map. The CreateCompatibleConfig
 * methods build a map from three texts. The loaders fill a CertificateAccessConfig record from the
 * SSLConfigure keys through an SSLConfigureReader, which sectionOf binds to an INI file.
 */
#include "certificateaccessfactory.h"

#include "certificateaccessdefault.h"
#include "inifile.h"

#include <memory>
#include <strings.h>

namespace {

// One certificate map of the record: nothing unless the certificate key has a value.
void loadCertificate(const SSLConfigureReader& read, CertificateConfigMap& map,
                     const char* certificateKey, const char* keyKey, const char* passKey) {
    // Missing and empty are alike, as the fallback is empty. One pass phrase is stored as both the
    // certificate and the key password.
    std::string certificate = read(certificateKey, "");
    if (certificate.empty())
        return;
    map["cert.filename"] = certificate;
    std::string key = read(keyKey, "");
    if (!key.empty())
        map["key.filename"] = key;
    std::string pass = read(passKey, "");
    if (!pass.empty()) {
        map["cert.password"] = pass;
        map["key.password"] = pass;
    }
}

// The "SSLConfigure" section of an INI file as the loader reads it.
SSLConfigureReader sectionOf(tIniFile* ini) {
    // The lambda keeps the raw ini pointer, so the reader may be used only while that object
    // lives; Length, not a NUL, bounds the copy.
    return [ini](const char* key, const char* fallback) {
        tString value;
        ini->ReadString("SSLConfigure", key, fallback, value);
        return std::string(value.c_str(), static_cast<size_t>(value.Length()));
    };
}

} // namespace

CertificateAccess* CertificateAccessFactory::Create(CertificateConfigMap* map, bool) {
    if (!map)
        return nullptr;
    auto type = map->find("type");
    if (type == map->end())
        return nullptr;
    const char* kind = type->second.c_str();
    std::unique_ptr<CertificateAccess> source;
    // Case does not matter, so "parameter" and "Default" are accepted. When SetConfiguration
    // refuses the map, the unique_ptr frees the source.
    if (strcasecmp(kind, CertificateAccessParameter::TYPE) == 0)
        source = std::make_unique<CertificateAccessParameter>();
    else if (strcasecmp(kind, CertificateAccessDefault::TYPE) == 0)
        source = std::make_unique<CertificateAccessDefault>();
    else
        return nullptr;
    if (!source->SetConfiguration(map))
        return nullptr;
    return source.release(); // the caller owns it
}

CertificateAccessConfig* CertificateAccessFactory::LoadConfig(tIniFile* ini) {
    return ini ? loadSSLConfigureByAccessType(sectionOf(ini)) : nullptr;
}

CertificateAccessConfig* CertificateAccessDefaultConfig::LoadConfiguration(tIniFile* ini) {
    return ini ? loadSSLConfigure(sectionOf(ini)) : nullptr;
}

CertificateConfigMap* CertificateAccessFactory::CreateCompatibleConfig(tString& certificate,
                                                                       tString& key,
                                                                       tString& password) {
    return CertificateAccessParamConfig::CreateCompatibleConfig(certificate, key, password);
}

CertificateConfigMap* CertificateAccessDefaultConfig::CreateCompatibleConfig(tString& certificate,
                                                                             tString& key,
                                                                             tString& password) {
    // One non-empty text is enough; the other keys are still stored with empty values, and
    // HasPrivateKeyConfigured reads an empty key.filename as no key.
    if (certificate.IsEmpty() && key.IsEmpty() && password.IsEmpty())
        return nullptr;
    auto* map = new CertificateConfigMap();
    (*map)["type"] = CertificateAccessDefault::TYPE;
    (*map)["cert.filename"] = certificate.c_str();
    (*map)["key.filename"] = key.c_str();
    (*map)["cert.password"] = password.c_str();
    (*map)["key.password"] = password.c_str();
    return map;
}

CertificateConfigMap* CertificateAccessParamConfig::CreateCompatibleConfig(tString& certificate,
                                                                           tString& key,
                                                                           tString& password) {
    CertificateConfigMap* map =
        CertificateAccessDefaultConfig::CreateCompatibleConfig(certificate, key, password);
    if (map)
        (*map)["type"] = CertificateAccessParameter::TYPE;
    return map;
}

CertificateAccessConfig* loadSSLConfigure(const SSLConfigureReader& read) {
    if (!read)
        return nullptr;
    auto* config = new CertificateAccessConfig();
    // The kind is always DEFAULT here, in the record and in its common map.
    config->type = CertificateAccessDefault::TYPE;
    config->common["type"] = CertificateAccessDefault::TYPE;
    // The client and second client also read PassPhrase; only the second server reads
    // SecondPassPhrase.
    loadCertificate(read, config->server, "CertificateServer", "KeyServer", "PassPhrase");
    loadCertificate(read, config->secondServer, "SecondCertificateServer", "SecondKeyServer",
                    "SecondPassPhrase");
    loadCertificate(read, config->client, "CertificateClient", "KeyClient", "PassPhrase");
    loadCertificate(read, config->secondClient, "SecondCertificateClient", "SecondKeyClient",
                    "PassPhrase");
    return config;
}

CertificateAccessConfig* loadSSLConfigureByAccessType(const SSLConfigureReader& read) {
    if (!read)
        return nullptr;
    // A missing AccessType reads as "Default", which matches DEFAULT in any case, so such a
    // section still loads.
    std::string type = read("AccessType", "Default");
    if (strcasecmp(type.c_str(), CertificateAccessDefault::TYPE) != 0)
        return nullptr;
    return loadSSLConfigure(read);
}
