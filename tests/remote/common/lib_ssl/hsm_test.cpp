/*
 * Tests the security module entry points, which give fixed results here: a zero status, empty
 * strings, untouched output lists and error text, and no exported file. The signature checks are
 * real: Signed makes a fresh RSA key and a SHA-256 signature with OpenSSL, and verify_data_evp is
 * given that signature's own length and a digest type number. The private verify path prints a
 * clean-up line and throws a char pointer, so it is exercised in a child process.
 */
#include "hsm.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <string>

namespace {

// Every entry point answers the same way whatever module path is given. The slot list keeps its
// one earlier entry, the object list stays empty, and modulus and exponent come back empty with
// status 0. Signing and verifying leave the error text as it was.
TEST(SecurityModule, EntryPointsGiveFixedAnswers) {
    EXPECT_EQ(HSMInitialize(tString("/usr/lib/any-module.so")), 0);
    EXPECT_EQ(HSMFinalize(), 0);

    tVariantList slots;
    slots.Add(new tVariant());
    HSMSlotList(slots);
    EXPECT_EQ(slots.GetCount(), 1) << "left as it was";
    tVariantList objects;
    HSMObjList(1, tString("pin"), objects);
    EXPECT_EQ(objects.GetCount(), 0);

    tString value("stale"), key("key"), error("unchanged");
    char password[] = "pin";
    EXPECT_EQ(HSMModulus(value, key, password), 0);
    EXPECT_STREQ(value.c_str(), "");
    value = "stale";
    EXPECT_EQ(HSMExponent(value, key, password), 0);
    EXPECT_STREQ(value.c_str(), "");

    EXPECT_STREQ(HSMPrivSignature(key, tString("data"), 5, error, tString("pin")).c_str(), "");
    EXPECT_STREQ(error.c_str(), "unchanged");
    EXPECT_EQ(HSMPrivVerify(key, tString("data"), 5, error, tString("sig")), 0);
    EXPECT_STREQ(error.c_str(), "unchanged");
}

// Both exports return 0, yet the destination never appears, so a zero status here does not mean
// that a file was written.
TEST(SecurityModule, ExportsWriteNoFile) {
    testsupport::TempDir dir;
    std::string destination = dir.file("exported.pem");
    char password[] = "pin";
    EXPECT_EQ(HSMGetCertFile(tString("key"), tString(destination.c_str()), password), 0);
    EXPECT_EQ(HSMGetKeyFile("slot", destination.c_str(), "pin", PUBLIC_KEY_FORMAT_DEFAULT), 0);
    EXPECT_NE(access(destination.c_str(), F_OK), 0);
}

// A signature of data made with a new key of the given bits.
struct Signed {
    // The signature buffer is first sized to the key's largest output, then cut to the length
    // EVP_SignFinal reports. The key belongs to the struct and is freed by its destructor.
    explicit Signed(int bits, const std::string& data) {
        key = EVP_RSA_gen(bits);
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        signature.resize(EVP_PKEY_get_size(key));
        unsigned int length = 0;
        EVP_SignInit(context, EVP_sha256());
        EVP_SignUpdate(context, data.data(), data.size());
        EVP_SignFinal(context, reinterpret_cast<unsigned char*>(signature.data()), &length, key);
        signature.resize(length);
        EVP_MD_CTX_free(context);
    }
    ~Signed() { EVP_PKEY_free(key); }
    EVP_PKEY* key;
    std::string signature;
};

// The last argument is the digest type. With 5, each SHA-256 signature verifies, and changing one
// letter of the data gives 0.
TEST(SecurityModule, VerifyTakesTheSignaturesOwnLength) {
    // 3072-bit RSA: 384 bytes, more than the 256 a fixed length would read.
    Signed big(3072, "payload");
    ASSERT_EQ(big.signature.size(), 384u);
    EXPECT_EQ(
        verify_data_evp(nullptr, big.key, "payload", big.signature.data(), big.signature.size(), 5),
        1);
    EXPECT_EQ(
        verify_data_evp(nullptr, big.key, "payloaD", big.signature.data(), big.signature.size(), 5),
        0);
    // 1024-bit RSA: 128 bytes; reading 256 would run past the signature.
    Signed small(1024, "payload");
    ASSERT_EQ(small.signature.size(), 128u);
    EXPECT_EQ(verify_data_evp(nullptr, small.key, "payload", small.signature.data(),
                              small.signature.size(), 5),
              1);
    // For the other digest type any result but 1 passes, so both a plain mismatch and an error
    // value are accepted.
    EXPECT_NE(verify_data_evp(nullptr, small.key, "payload", small.signature.data(),
                              small.signature.size(), 3),
              1)
        << "another digest does not verify";
}

// With digest type 0 or 8 the call gives 0 even with a null key and a three-byte signature.
// verify_data with a string key also gives 0.
TEST(SecurityModule, VerifyWithoutDigestLeavesTheKeyAlone) {
    for (int type : {0, 8})
        EXPECT_EQ(verify_data_evp(nullptr, nullptr, "data", "sig", 3, type), 0) << type;
    EXPECT_EQ(verify_data(nullptr, "key", "data", "sig", 5), 0);
}

// EXPECT_EXIT passes only on exit code 0. The child picks that code when a non-null char pointer
// was thrown and stdout held exactly one clean-up line.
TEST(SecurityModule, PrivateVerifyPrintsTheCleanUpLineAndThrows) {
    // Run in a child: the clean-up unloads OpenSSL's configuration modules for the process.
    EXPECT_EXIT(
        {
            testing::internal::CaptureStdout();
            bool threw = false;
            try {
                // The handler catches char*, not const char*, so the thrown value must have
                // exactly that type to set threw.
                HSMPrivVerifyImpl("key", "data", "sig", 5);
            } catch (char* text) {
                threw = text != nullptr;
            }
            std::string out = testing::internal::GetCapturedStdout();
            bool once = out == "*** attention, calling function 'cleanup' in hsm.cpp\n";
            std::exit(threw && once ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
