/*
 * Tests the process-wide SSL option block and the lock state around it. It checks how
 * SSLOptionsDefault builds the block once, how setSSLOptionsDefault and setSSLClientOptions merge
 * their arguments into it, and how cleanSSLOptions and freeSSLOptions release it. It also checks
 * the OpenSSL locking callback, the thread id and the security-module lock. A fixture clears the
 * block before and after each test, so every test starts from the defaults. The Call helper
 * reduces each setter call to the arguments a test cares about, and a table of member pointers
 * runs the same protocol cases over all five protocol switches.
 */
#include "sslsetup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "testsupport.h"

namespace {

// Every test starts and ends without a process-wide block or lock state.
class SSLSetup : public ::testing::Test {
protected:
    void SetUp() override { cleanSSLOptions(); }
    void TearDown() override { cleanSSLOptions(); }
};

// Turns a null text into a visible marker, so EXPECT_EQ can compare it as a string and print it on
// failure.
std::string text(const char* value) {
    return value ? value : "<null>";
}

// Calls setSSLOptionsDefault with "keep" protocols, all switches 0 and empty texts, except
// what the caller changes.
struct Call {
    // -1 is the value that keeps a protocol switch as it is.
    int sslV2 = -1, sslV3 = -1, tlsV1_0 = -1, tlsV1_1 = -1, tlsV1_2 = -1;
    // Empty texts leave the stored texts unchanged.
    const char* passPhrase = "";
    const char* certificateFile = "";
    const char* keyFile = "";
    int hsm = 0, verbose = 0, bugWorkarounds = 0, messageTrace = 0, stateInfo = 0;
    const char* caFile = "";
    unsigned char tryProtocols = 0;

    // Each text is wrapped in a fresh tString, and the setter returns the block it changed.
    SSLOptions* run() const {
        return setSSLOptionsDefault(sslV2, sslV3, tlsV1_0, tlsV1_1, tlsV1_2, tString(passPhrase),
                                    tString(certificateFile), tString(keyFile), hsm, verbose,
                                    bugWorkarounds, messageTrace, stateInfo, tString(caFile),
                                    tryProtocols);
    }
};

// The first call creates the block and stores it in _SSLOptionsDefault. Only TLS 1.2, TLS 1.3 and
// verbose start at 1, the cipher list is ALL, and every other pointer is null.
TEST_F(SSLSetup, FirstDefaultBlockHoldsTheDefaults) {
    SSLOptions* o = SSLOptionsDefault();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(_SSLOptionsDefault, o);
    EXPECT_EQ(SSLOptionsDefault(), o) << "made once, then reused";
    EXPECT_EQ(o->sslV2, 0);
    EXPECT_EQ(o->sslV3, 0);
    EXPECT_EQ(o->tlsV1_0, 0);
    EXPECT_EQ(o->tlsV1_1, 0);
    EXPECT_EQ(o->tlsV1_2, 1);
    EXPECT_EQ(o->tlsV1_3, 1);
    EXPECT_EQ(o->tempDH, 0);
    EXPECT_EQ(o->defaultDH, 0);
    EXPECT_EQ(o->caInvalid, 0);
    EXPECT_EQ(o->bugWorkarounds, 0);
    EXPECT_EQ(o->messageTrace, 0);
    EXPECT_EQ(o->stateInfo, 0);
    EXPECT_EQ(o->sessionCacheSize, 0);
    EXPECT_EQ(o->tryProtocols, 0);
    EXPECT_EQ(o->certificateConfig, nullptr);
    EXPECT_EQ(o->passPhrase, nullptr);
    for (int slot = 0; slot < 4; ++slot) {
        EXPECT_EQ(o->certificateFiles[slot], nullptr) << slot;
        EXPECT_EQ(o->keyFiles[slot], nullptr) << slot;
    }
    EXPECT_EQ(o->dhFile, nullptr);
    EXPECT_EQ(text(o->cipherList), "ALL");
    EXPECT_EQ(o->hsm, 0);
    EXPECT_EQ(o->verbose, 1);
    EXPECT_EQ(o->spareText, nullptr);
    EXPECT_EQ(o->acceptSelfSigned, 0);
    EXPECT_EQ(o->timeout, 0);
}

// Which protocol switch an argument goes to, and how it is read back.
struct ProtocolSwitch {
    const char* name;
    int Call::*argument;
    unsigned char (*read)(const SSLOptions&);
};

const ProtocolSwitch protocolSwitches[] = {
    {"sslV2", &Call::sslV2, [](const SSLOptions& o) -> unsigned char { return o.sslV2; }},
    {"sslV3", &Call::sslV3, [](const SSLOptions& o) -> unsigned char { return o.sslV3; }},
    {"tlsV1_0", &Call::tlsV1_0, [](const SSLOptions& o) -> unsigned char { return o.tlsV1_0; }},
    {"tlsV1_1", &Call::tlsV1_1, [](const SSLOptions& o) -> unsigned char { return o.tlsV1_1; }},
    {"tlsV1_2", &Call::tlsV1_2, [](const SSLOptions& o) -> unsigned char { return o.tlsV1_2; }},
};

// -1 keeps the previous value; any other argument stores only its lowest bit. So 2 and -2 clear
// the switch, while 3 and 7 set it. Each case sets the starting value with one call and then
// applies the argument with a second call.
TEST_F(SSLSetup, ProtocolArgumentKeepsOrSetsLowestBit) {
    struct Case {
        int before; // value set first (0 or 1)
        int argument;
        int expected;
    };
    const Case cases[] = {
        {0, -1, 0}, {1, -1, 1},            // -1 keeps
        {1, 0, 0},  {0, 1, 1},  {1, 2, 0}, // 2 clears: only the lowest bit counts
        {0, 3, 1},  {1, -2, 0}, {0, 7, 1},
    };
    for (const ProtocolSwitch& sw : protocolSwitches) {
        for (const Case& c : cases) {
            Call first;
            first.*sw.argument = c.before;
            first.run();
            Call second;
            second.*sw.argument = c.argument;
            SSLOptions* o = second.run();
            EXPECT_EQ(sw.read(*o), c.expected)
                << sw.name << " before " << c.before << " argument " << c.argument;
            EXPECT_EQ(o->tlsV1_3, 1) << "TLS 1.3 is never changed here";
        }
    }
}

// With all protocol arguments at -1 and all texts empty, the call still stores the six flag
// switches. The rest of the block, copied before the call, must come back unchanged.
TEST_F(SSLSetup, KeepingEverythingChangesOnlyTheFlagSwitches) {
    SSLOptions* o = SSLOptionsDefault();
    SSLOptions before = *o;
    Call call; // -1 for the protocols, empty texts
    call.hsm = 1;
    call.verbose = 0;
    call.bugWorkarounds = 1;
    call.messageTrace = 1;
    call.stateInfo = 1;
    call.tryProtocols = 1;
    EXPECT_EQ(call.run(), o);

    EXPECT_EQ(o->hsm, 1);
    EXPECT_EQ(o->verbose, 0);
    EXPECT_EQ(o->bugWorkarounds, 1);
    EXPECT_EQ(o->messageTrace, 1);
    EXPECT_EQ(o->stateInfo, 1);
    EXPECT_EQ(o->tryProtocols, 1);

    SSLOptions after = *o;
    // Put the six expected changes back; the rest of the record must be as it was.
    after.hsm = before.hsm;
    after.verbose = before.verbose;
    after.bugWorkarounds = before.bugWorkarounds;
    after.messageTrace = before.messageTrace;
    after.stateInfo = before.stateInfo;
    after.tryProtocols = before.tryProtocols;
    EXPECT_EQ(after.sslV2, before.sslV2);
    EXPECT_EQ(after.sslV3, before.sslV3);
    EXPECT_EQ(after.tlsV1_0, before.tlsV1_0);
    EXPECT_EQ(after.tlsV1_1, before.tlsV1_1);
    EXPECT_EQ(after.tlsV1_2, before.tlsV1_2);
    EXPECT_EQ(after.tlsV1_3, before.tlsV1_3);
    EXPECT_EQ(after.passPhrase, before.passPhrase);
    for (int slot = 0; slot < 4; ++slot) {
        EXPECT_EQ(after.certificateFiles[slot], before.certificateFiles[slot]);
        EXPECT_EQ(after.keyFiles[slot], before.keyFiles[slot]);
    }
    // The pointer itself must match, not only the text, so the cipher list is neither reallocated
    // nor replaced.
    EXPECT_EQ(after.cipherList, before.cipherList);
    EXPECT_EQ(text(after.cipherList), "ALL");
    EXPECT_EQ(after.timeout, 0);
}

// setSSLClientOptions takes one choice for the older TLS versions. -1 keeps them; 1, 2 or 3 enable
// only TLS 1.0, 1.1 or 1.2; 0 and other values such as 4 turn all three off.
TEST_F(SSLSetup, ClientSettingsChooseOneOlderTLSVersion) {
    struct Case {
        int tls1Choice;
        int tls10, tls11, tls12;
    };
    // Starting from TLS 1.0 and 1.2 on, 1.1 off.
    const Case cases[] = {{-1, 1, 0, 1}, {1, 1, 0, 0}, {2, 0, 1, 0},
                          {3, 0, 0, 1},  {0, 0, 0, 0}, {4, 0, 0, 0}};
    for (const Case& c : cases) {
        cleanSSLOptions();
        SSLOptions* o = SSLOptionsDefault();
        o->tlsV1_0 = 1;
        o->messageTrace = 1;
        // The CA file "ca.pem" ends up in SSL_SLOT_SECOND_CLIENT, and the message trace is cleared
        // even though it was set beforehand.
        o = setSSLClientOptions(-1, 0, c.tls1Choice, tString("pass"), tString("c.crt"),
                                tString("k.pem"), 1, 0, 1, 1, tString("ca.pem"), 0);
        EXPECT_EQ(o->tlsV1_0, c.tls10) << c.tls1Choice;
        EXPECT_EQ(o->tlsV1_1, c.tls11) << c.tls1Choice;
        EXPECT_EQ(o->tlsV1_2, c.tls12) << c.tls1Choice;
        EXPECT_EQ(o->tlsV1_3, 1) << "never changed here";
        EXPECT_EQ(o->messageTrace, 0) << "the message trace is always switched off";
        EXPECT_EQ(o->hsm, 1);
        EXPECT_EQ(o->verbose, 0);
        EXPECT_EQ(o->stateInfo, 1);
        EXPECT_EQ(text(o->certificateFiles[SSL_SLOT_SECOND_CLIENT]), "ca.pem");
    }
    // The second message's try-protocols switch clears what the first one set.
    setSSLClientOptions(-1, -1, -1, tString(""), tString(""), tString(""), 0, 1, 0, 0, tString(""),
                        1);
    EXPECT_EQ(SSLOptionsDefault()->tryProtocols, 1);
    setSSLClientOptions(-1, -1, -1, tString(""), tString(""), tString(""), 0, 1, 0, 0, tString(""),
                        0);
    EXPECT_EQ(SSLOptionsDefault()->tryProtocols, 0);
}

// Unlike the protocol arguments, -1 here is just a value whose lowest bit is 1, so it sets the
// switch. 2 and 0xFE have that bit clear and store 0, while 3 stores 1.
TEST_F(SSLSetup, FlagSwitchesHaveNoKeepValue) {
    Call call;
    call.hsm = -1;
    call.verbose = -1;
    call.bugWorkarounds = 2;
    call.stateInfo = 3;
    call.tryProtocols = 0xFE;
    SSLOptions* o = call.run();
    EXPECT_EQ(o->hsm, 1) << "-1 sets it";
    EXPECT_EQ(o->verbose, 1);
    EXPECT_EQ(o->bugWorkarounds, 0);
    EXPECT_EQ(o->stateInfo, 1);
    EXPECT_EQ(o->tryProtocols, 0);
}

// The client certificate and key go to SSL_SLOT_CLIENT. The server slots and the second client key
// slot stay null.
TEST_F(SSLSetup, TextsLandInTheClientSlots) {
    Call call;
    call.passPhrase = "secret";
    call.certificateFile = "/c/client.crt";
    call.keyFile = "/c/client.key";
    call.caFile = "/c/ca.pem";
    SSLOptions* o = call.run();
    EXPECT_EQ(text(o->passPhrase), "secret");
    EXPECT_EQ(text(o->certificateFiles[SSL_SLOT_CLIENT]), "/c/client.crt");
    EXPECT_EQ(text(o->keyFiles[SSL_SLOT_CLIENT]), "/c/client.key");
    EXPECT_EQ(text(o->certificateFiles[SSL_SLOT_SECOND_CLIENT]), "/c/ca.pem")
        << "the CA file goes to the second client certificate slot";
    EXPECT_EQ(o->certificateFiles[SSL_SLOT_SERVER], nullptr);
    EXPECT_EQ(o->certificateFiles[SSL_SLOT_SECOND_SERVER], nullptr);
    EXPECT_EQ(o->keyFiles[SSL_SLOT_SERVER], nullptr);
    EXPECT_EQ(o->keyFiles[SSL_SLOT_SECOND_SERVER], nullptr);
    EXPECT_EQ(o->keyFiles[SSL_SLOT_SECOND_CLIENT], nullptr);
}

// A later non-empty pass phrase replaces the stored one, while the certificate file from the first
// call survives. A call with only empty texts changes neither.
TEST_F(SSLSetup, NonEmptyTextReplacesAndEmptyTextKeeps) {
    Call first;
    first.passPhrase = "one";
    first.certificateFile = "a.crt";
    first.run();
    Call second;
    second.passPhrase = "two";
    SSLOptions* o = second.run();
    EXPECT_EQ(text(o->passPhrase), "two");
    EXPECT_EQ(text(o->certificateFiles[SSL_SLOT_CLIENT]), "a.crt");
    Call third; // all texts empty
    o = third.run();
    EXPECT_EQ(text(o->passPhrase), "two");
    EXPECT_EQ(text(o->certificateFiles[SSL_SLOT_CLIENT]), "a.crt");
}

// Changing the caller's tString after the call must leave the stored pass phrase as it was, so the
// block holds its own copy.
TEST_F(SSLSetup, TextsAreCopiedNotShared) {
    tString pass("first");
    setSSLOptionsDefault(-1, -1, -1, -1, -1, pass, tString(""), tString(""), 0, 0, 0, 0, 0,
                         tString(""), 0);
    pass = "changed";
    EXPECT_EQ(text(SSLOptionsDefault()->passPhrase), "first");
}

// When the block has a configuration record, the setter also writes the client entries. The pass
// phrase goes under both cert.password and key.password, and a non-empty certificate file goes
// over cert.filename. The server and second client maps stay empty.
TEST_F(SSLSetup, ConfigurationRecordGetsTheClientEntries) {
    SSLOptions* o = SSLOptionsDefault();
    o->certificateConfig = new CertificateAccessConfig;
    o->certificateConfig->client["cert.filename"] = "old.crt";
    o->certificateConfig->client["key.filename"] = "old.key";

    Call call;
    call.passPhrase = "pw";
    call.certificateFile = "new.crt";
    call.run();
    const CertificateConfigMap& client = o->certificateConfig->client;
    EXPECT_EQ(client.at("cert.password"), "pw");
    EXPECT_EQ(client.at("key.password"), "pw");
    EXPECT_EQ(client.at("cert.filename"), "new.crt") << "an existing entry is overwritten";
    EXPECT_EQ(client.at("key.filename"), "old.key") << "an empty key file leaves it";
    EXPECT_TRUE(o->certificateConfig->server.empty());
    EXPECT_TRUE(o->certificateConfig->secondClient.empty());
}

// cleanSSLOptions drops the block and nulls the global. The next SSLOptionsDefault therefore
// builds a new block with the defaults, not the values set before.
TEST_F(SSLSetup, CleanThenDefaultGivesAFreshBlock) {
    Call call;
    call.sslV3 = 1;
    call.tlsV1_2 = 0;
    call.passPhrase = "pw";
    call.hsm = 1;
    call.run();
    cleanSSLOptions();
    EXPECT_EQ(_SSLOptionsDefault, nullptr);
    SSLOptions* o = SSLOptionsDefault();
    EXPECT_EQ(o->sslV3, 0);
    EXPECT_EQ(o->tlsV1_2, 1);
    EXPECT_EQ(o->passPhrase, nullptr);
    EXPECT_EQ(o->hsm, 0);
}

// cleanSSLOptions also releases the lock arrays made by ssl_callback_setup, even with no block
// present. A second call then finds nothing to release and just returns.
TEST_F(SSLSetup, CleanWithoutBlockReleasesTheLockState) {
    ssl_callback_setup();
    ASSERT_NE(lock_cs, nullptr);
    ASSERT_NE(lock_count, nullptr);
    cleanSSLOptions();
    EXPECT_EQ(lock_cs, nullptr);
    EXPECT_EQ(lock_count, nullptr);
    EXPECT_EQ(_SSLOptionsDefault, nullptr);
    cleanSSLOptions(); // nothing left to release
}

// freeSSLOptions must accept null. The filled block then exercises every owned pointer: the pass
// phrase, all four certificate and key slots, the DH file, the cipher list, the spare text and the
// configuration record.
TEST_F(SSLSetup, FreeReleasesEveryOwnedPart) {
    freeSSLOptions(nullptr);
    // A block with every pointer set; a leak or double free shows under the sanitizers.
    auto* o = static_cast<SSLOptions*>(calloc(1, sizeof(SSLOptions)));
    o->passPhrase = strdup("p");
    for (int slot = 0; slot < 4; ++slot) {
        o->certificateFiles[slot] = strdup("c");
        o->keyFiles[slot] = strdup("k");
    }
    o->dhFile = strdup("dh");
    o->cipherList = strdup("ALL");
    o->spareText = strdup("s");
    o->certificateConfig = new CertificateAccessConfig;
    o->certificateConfig->server["cert.filename"] = "x";
    freeSSLOptions(o);
}

// Mode bit 1 locks, and lock_count[0] rises only on a lock, not on an unlock. trylock returning
// EBUSY shows mutex 0 is really held, and trylock returning 0 after the unlock shows it was
// released.
TEST_F(SSLSetup, LockingCallbackLocksAndCountsMutexZero) {
    ssl_callback_setup();
    ASSERT_NE(lock_cs, nullptr);
    EXPECT_EQ(lock_count[0], 0);
    ssl_locking_callback(1, 0, "f", 1);
    EXPECT_EQ(lock_count[0], 1);
    EXPECT_EQ(pthread_mutex_trylock(lock_cs), EBUSY) << "mutex 0 is held";
    ssl_locking_callback(0, 0, "f", 1);
    EXPECT_EQ(lock_count[0], 1) << "unlocking does not count";
    ASSERT_EQ(pthread_mutex_trylock(lock_cs), 0);
    pthread_mutex_unlock(lock_cs);
    ssl_locking_callback(1 | 8, 5, nullptr, 0); // no mutex 5: ignored
    EXPECT_EQ(lock_count[0], 1);

    // ssl_callback_cleanup nulls both arrays, and after that the callback must not touch them.
    pthread_mutex_t* first = lock_cs;
    ssl_callback_setup(); // a second start keeps the lock state it has
    EXPECT_EQ(lock_cs, first);
    ssl_callback_cleanup();
    EXPECT_EQ(lock_cs, nullptr);
    EXPECT_EQ(lock_count, nullptr);
    ssl_locking_callback(1, 0, nullptr, 0); // outside TLS use: nothing to lock
    ssl_callback_cleanup();
}

// The test thread holds pkcs11critSect while the setter runs on another thread. The setter must
// wait on that lock and store its pass phrase only after the lock is released.
TEST_F(SSLSetup, SetterWaitsForTheSecurityModuleLock) {
    pkcs11critSect.Enter();
    std::atomic<bool> done{false};
    std::atomic<pid_t> tid{0};
    std::thread other([&] {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        Call call;
        call.passPhrase = "late";
        call.run();
        done = true;
    });
    // The other thread is seen asleep in the kernel's lock wait (futex) before the lock is
    // let go: the setter met the lock rather than merely not having come to it yet.
    while (tid == 0 && !done)
        std::this_thread::yield();
    const bool waiting = testsupport::waitForThreadInSyscall(tid, {SYS_futex});
    EXPECT_TRUE(waiting) << "the setter never waited for the lock";
    EXPECT_FALSE(done) << "setSSLOptionsDefault ran while another thread held the lock";
    pkcs11critSect.Exit();
    // Joining before reading done and the pass phrase ensures the other thread's writes are
    // complete.
    other.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(text(SSLOptionsDefault()->passPhrase), "late");
}

// GetSLLInitCRSec hands out the address of mySSLInitCR. ssl_thread_id returns the kernel thread
// id, so a second thread gets a different value.
TEST_F(SSLSetup, ThreadIdAndInitLock) {
    EXPECT_EQ(GetSLLInitCRSec(), &mySSLInitCR);
    EXPECT_EQ(ssl_thread_id(), static_cast<unsigned long>(syscall(SYS_gettid)));
    unsigned long other = 0;
    std::thread([&] { other = ssl_thread_id(); }).join();
    EXPECT_NE(other, ssl_thread_id());
}

} // namespace
