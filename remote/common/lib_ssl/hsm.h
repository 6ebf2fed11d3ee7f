// Entry points of the hardware-security-module messages. No security module is supported on
// this platform: every entry point does nothing and gives a fixed answer (0, an empty text,
// the list unchanged), so each message is answered with values that say nothing was done. No
// module is loaded and no destination file is written. They print nothing and raise nothing.
//
// Beside them, the signature-verification helpers (no caller in the agent).
#pragma once

#include <cstddef>

#include <openssl/evp.h>

#include "stringz.h"
#include "tvariant.h"

// The format of an exported public key; the security-module hook passes 0.
enum publicKeyFormat {
    PUBLIC_KEY_FORMAT_DEFAULT = 0,
};

int HSMInitialize(tString module);                                  // 0
int HSMFinalize();                                                  // 0
void HSMSlotList(tVariantList& slots);                              // list unchanged
void HSMObjList(int slot, tString password, tVariantList& objects); // list unchanged
int HSMModulus(tString& value, tString& key, char* password);       // value emptied; 0
int HSMExponent(tString& value, tString& key, char* password);      // value emptied; 0
// An empty signature; error unchanged.
tString HSMPrivSignature(tString key, tString data, int digestType, tString& error,
                         tString password);
// 0 (not verified); error unchanged.
int HSMPrivVerify(tString key, tString data, int digestType, tString& error, tString signature);
int HSMGetCertFile(tString key, tString destination, char* password); // 0
int HSMGetKeyFile(const char* slotCertificate, const char* destination, const char* password,
                  publicKeyFormat format); // 0

// OPENSSL_init_crypto with all digests, then with the error strings; the second result.
int initialize();
// Prints "*** attention, calling function 'cleanup' in hsm.cpp\n" and unloads OpenSSL's
// configuration modules.
void clean_up();
// Verifies signature (signatureLength bytes) over the text data with the digest of
// digestType (ssldiagnostics.h) and key: 1 valid, 0 not valid or no such digest, negative
// on error. The engine is not used.
int verify_data_evp(ENGINE* engine, EVP_PKEY* key, const char* data, const char* signature,
                    size_t signatureLength, int digestType);
// 0 on this platform.
int verify_data(ENGINE* engine, const char* key, const char* data, const char* signature,
                int digestType);
// initialize, verify_data with OpenSSL's first engine, clean_up; a result other than 0 is
// returned, 0 throws the text of OpenSSL's oldest queued error as a char*. With verify_data
// as it is here it always throws.
int HSMPrivVerifyImpl(const char* key, const char* data, const char* signature, int digestType);
