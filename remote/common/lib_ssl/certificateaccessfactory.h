// Making certificate sources and their configurations: CertificateAccessFactory makes a source
// from a configuration map; the two Config classes make the map of a certificate, key and
// password given as parameters; the "SSLConfigure" loader reads a socket's configuration
// record from that section of an INI file.
#pragma once

#include <functional>
#include <string>

#include "certificateaccess.h"
#include "certificateaccessconfig.h"
#include "stringz.h"

class tIniFile;

class CertificateAccessFactory {
public:
    // A new source for the map's "type" ("DEFAULT" or "PARAMETER", any case), configured with
    // the map; null without a map, a type or for another type. The flag is not used. The
    // caller owns the source.
    static CertificateAccess* Create(CertificateConfigMap* map, bool flag);
    // The configuration record of the INI file's "SSLConfigure" section, by its AccessType
    // (loadSSLConfigureByAccessType); null without a file. The caller owns the record.
    static CertificateAccessConfig* LoadConfig(tIniFile* ini);
    // CertificateAccessParamConfig::CreateCompatibleConfig of the same texts.
    static CertificateConfigMap* CreateCompatibleConfig(tString& certificate, tString& key,
                                                        tString& password);
};

class CertificateAccessDefaultConfig {
public:
    // The record of the INI file's "SSLConfigure" section (loadSSLConfigure); null without a
    // file. The caller owns the record.
    static CertificateAccessConfig* LoadConfiguration(tIniFile* ini);
    // A new map of kind "DEFAULT" with "cert.filename", "key.filename" and both passwords
    // (empty texts stored as empty values); null when all three texts are empty. The caller
    // owns the map.
    static CertificateConfigMap* CreateCompatibleConfig(tString& certificate, tString& key,
                                                        tString& password);
};

class CertificateAccessParamConfig {
public:
    // The same map with "type" "PARAMETER".
    static CertificateConfigMap* CreateCompatibleConfig(tString& certificate, tString& key,
                                                        tString& password);
};

// Reads one key of the "SSLConfigure" section: its value, or fallback when the key is missing
// (as tIniFile::ReadString answers).
using SSLConfigureReader = std::function<std::string(const char* key, const char* fallback)>;

// The configuration record of "SSLConfigure": the server, second-server, client and
// second-client maps from CertificateServer/KeyServer/PassPhrase and their kin. A map whose
// certificate key is empty stays empty. The caller owns the record; null without a reader.
CertificateAccessConfig* loadSSLConfigure(const SSLConfigureReader& read);
// AccessType (default "Default") selects the loader: "DEFAULT" in any case loads the record,
// an empty or any other type gives null.
CertificateAccessConfig* loadSSLConfigureByAccessType(const SSLConfigureReader& read);
