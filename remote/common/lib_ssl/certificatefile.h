// Opening the files that certificate sources and HTTPS requests read by name: PEM
// certificates, keys, CA bundles and DH parameters. The names may come from the wire, and the
// agent runs every request on one worker thread, so an open never waits: a FIFO without a
// writer or a device would hold every client. Only regular files are read.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include <openssl/evp.h>

// The largest certificate, key or bundle file read into memory.
constexpr size_t kMaxCertificateFileSize = 16 * 1024 * 1024;

// The file opened for reading ("rb"), or null (errno set) when it is missing, unreadable or
// not a regular file. The caller closes it.
FILE* openCertificateFile(const char* path);

// The whole file, when it is a regular file of at most limit bytes; false otherwise.
bool readCertificateFile(const char* path, std::string& bytes,
                         size_t limit = kMaxCertificateFileSize);

// PEM Diffie-Hellman parameters from an opened file (left open); null when it holds none, or
// only parameters of another kind (DSA, EC).
EVP_PKEY* readDHParameters(FILE* file);
