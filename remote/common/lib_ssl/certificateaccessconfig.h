// Where the certificates of a TLS socket come from: one configuration map per kind of
// certificate, read by the certificate sources ("cert.filename", "cert.password",
// "key.filename", "key.password", "type").
#pragma once

#include <map>
#include <string>

using CertificateConfigMap = std::map<std::string, std::string>;

struct CertificateAccessConfig {
    const char* type = "DEFAULT"; // source kind; a constant text, never freed
    CertificateConfigMap common;  // holds "type"
    CertificateConfigMap server;
    CertificateConfigMap secondServer;
    CertificateConfigMap client;
    CertificateConfigMap secondClient;
};
