// ENGINE_get_first is deprecated in OpenSSL 3; the helper asks for it as it always did.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "hsm.h"

#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/err.h>

#include <climits>
#include <cstring>

#include "ssldiagnostics.h"
#include "vxbase.h"

int HSMInitialize(tString) {
    return 0;
}

int HSMFinalize() {
    return 0;
}

void HSMSlotList(tVariantList&) {}

void HSMObjList(int, tString, tVariantList&) {}

int HSMModulus(tString& value, tString&, char*) {
    value = "";
    return 0;
}

int HSMExponent(tString& value, tString&, char*) {
    value = "";
    return 0;
}

tString HSMPrivSignature(tString, tString, int, tString&, tString) {
    return tString();
}

int HSMPrivVerify(tString, tString, int, tString&, tString) {
    return 0;
}

int HSMGetCertFile(tString, tString, char*) {
    return 0;
}

int HSMGetKeyFile(const char*, const char*, const char*, publicKeyFormat) {
    return 0;
}

int initialize() {
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    return OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

void clean_up() {
    vxprintf("*** attention, calling function 'cleanup' in hsm.cpp\n");
    // Unloading with 1 also drops the built-in modules.
    CONF_modules_finish();
    CONF_modules_unload(1);
}

int verify_data_evp(ENGINE*, EVP_PKEY* key, const char* data, const char* signature,
                    size_t signatureLength, int type) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context)
        return 0;
    const EVP_MD* digest = digestType(type);
    // No digest for type, or an init failure, gives 0 rather than the error value.
    if (!digest || !EVP_VerifyInit(context, digest)) {
        EVP_MD_CTX_free(context);
        return 0;
    }
    // -1 remains when key, data or signature is null, the update fails, or signatureLength does
    // not fit EVP_VerifyFinal's unsigned int. strlen takes data only up to its first zero byte.
    int result = -1;
    if (key && data && EVP_VerifyUpdate(context, data, strlen(data)) == 1 && signature &&
        signatureLength <= UINT_MAX) {
        result = EVP_VerifyFinal(context, reinterpret_cast<const unsigned char*>(signature),
                                 static_cast<unsigned int>(signatureLength), key);
    }
    EVP_MD_CTX_free(context);
    return result;
}

int verify_data(ENGINE*, const char*, const char*, const char*, int) {
    return 0;
}

int HSMPrivVerifyImpl(const char* key, const char* data, const char* signature, int type) {
    initialize();
    ENGINE* engine = ENGINE_get_first();
    int result = verify_data(engine, key, data, signature, type);
    // The engine reference from ENGINE_get_first is released before clean_up.
    if (engine)
        ENGINE_free(engine);
    clean_up();
    if (result != 0)
        return result;
    // thread_local keeps the thrown text alive after the function returns, one buffer per thread.
    thread_local char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    throw static_cast<char*>(text);
}
