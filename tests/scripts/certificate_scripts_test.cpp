// The certificate scripts as a user runs them: make-cert.sh makes the pair beside the binary,
// trust-certificate.sh puts it into the browsers' NSS databases of a throwaway HOME, read back
// with certutil and openssl.
#include "testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The scripts are run from the source tree as it stands.
const std::string scripts = std::string(ONDREL_SOURCE_DIR) + "/scripts/";
// The name under which the certificate is looked up in each NSS database.
const std::string nickname = "Ondrel agent (127.0.0.1)";

// Single quotes keep a path with spaces, such as "Crash Reports", as one shell argument.
std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

struct Result {
    int status;
    std::string output;
};

// Captures the exit status together with the command's output.
Result shell(const std::string& commandLine) {
    Result result;
    result.status = testsupport::run(commandLine, result.output);
    return result;
}

// With no days argument the script picks its own lifetime; "2" gives a pair that expires within
// two days.
Result makeCert(const std::string& folder, const std::string& days = "") {
    return shell("bash " + quoted(scripts + "make-cert.sh") + " " + quoted(folder) +
                 (days.empty() ? "" : " " + days));
}

// The pair the earlier make-cert.sh made: an authority, as openssl makes one by default.
void makeAuthorityPair(const std::string& folder) {
    // The 825-day pair carries openssl req's default extensions, which the parser test shows make
    // it a CA.
    ASSERT_EQ(testsupport::run("openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 825 "
                               "-subj /CN=localhost -addext "
                               "subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
                               quoted(folder + "/plexa_certificate_key.pem") + " -out " +
                               quoted(folder + "/plexa_certificate.crt") + " >/dev/null 2>&1"),
              0);
}

// Only the output is kept and the exit status is dropped, so callers judge by the text; a missing
// certificate gives no usable fingerprint.
std::string certificateText(const std::string& folder, const char* what) {
    return shell("openssl x509 -in " + quoted(folder + "/plexa_certificate.crt") + " -noout " +
                 what)
        .output;
}

// The SHA-256 fingerprint line shows whether make-cert.sh kept a certificate or replaced it.
std::string fingerprint(const std::string& folder) {
    return certificateText(folder, "-fingerprint -sha256");
}

// The search resumes after each match, so matches never overlap: "aa" occurs once in "aaa".
std::size_t count(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos;
         at = text.find(piece, at + piece.size()))
        ++n;
    return n;
}

TEST(MakeCert, MakesAServersOwnCertificateFor127001AndLocalhost) {
    testsupport::TempDir dir;
    Result made = makeCert(dir.path());
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_NE(made.output.find("trust-certificate.sh"), std::string::npos) << made.output;

    const std::string extensions = certificateText(
        dir.path(), "-ext subjectAltName,basicConstraints,keyUsage,extendedKeyUsage");
    for (const char* expected :
         {"DNS:localhost", "IP Address:127.0.0.1", "CA:FALSE", "Digital Signature",
          "Key Encipherment", "TLS Web Server Authentication"})
        EXPECT_NE(extensions.find(expected), std::string::npos) << expected << "\n" << extensions;
    const std::string names =
        certificateText(dir.path(), "-checkip 127.0.0.1 -checkhost localhost");
    // -checkip and -checkhost each print "does match" when the name fits, so two matches mean both
    // names are covered.
    EXPECT_EQ(count(names, "does match"), 2u) << names;
    EXPECT_NE(certificateText(dir.path(), "-enddate").find("notAfter="), std::string::npos);
    // Valid for more than two years, less than three.
    EXPECT_EQ(shell("openssl x509 -in " + quoted(dir.file("plexa_certificate.crt")) +
                    " -noout -checkend " + std::to_string(800 * 86400))
                  .status,
              0);
    // -checkend exits 0 when the certificate is still valid that many seconds from now and 1 when
    // it will have expired, so the two calls bound its lifetime between 800 and 830 days.
    EXPECT_EQ(shell("openssl x509 -in " + quoted(dir.file("plexa_certificate.crt")) +
                    " -noout -checkend " + std::to_string(830 * 86400))
                  .status,
              1);

    // The key is the certificate's and only its owner may read it.
    const std::string fromCertificate = certificateText(dir.path(), "-pubkey");
    const std::string fromKey =
        shell("openssl pkey -in " + quoted(dir.file("plexa_certificate_key.pem")) + " -pubout")
            .output;
    EXPECT_FALSE(fromKey.empty());
    // Identical PEM public keys show that the key file belongs to this certificate.
    EXPECT_EQ(fromCertificate, fromKey);
    struct stat info {};
    ASSERT_EQ(::stat(dir.file("plexa_certificate_key.pem").c_str(), &info), 0);
    // Masking to the permission bits leaves read and write for the owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// What was there is removed, not written into: a key open to others or a link to another
// file would keep its mode or carry the new key elsewhere.
TEST(MakeCert, WritesNewFilesInPlaceOfTheOldOnes) {
    // The folder gets an old authority pair, a key opened to everyone, and a certificate path that
    // is a symlink to a file in another folder.
    testsupport::TempDir dir;
    testsupport::TempDir elsewhere;
    makeAuthorityPair(dir.path()); // replaced: an authority
    const std::string key = dir.file("plexa_certificate_key.pem");
    ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
    testsupport::writeFile(elsewhere.file("target"), "not a key");
    std::filesystem::remove(dir.file("plexa_certificate.crt"));
    std::filesystem::create_symlink(elsewhere.file("target"), dir.file("plexa_certificate.crt"));

    Result made = makeCert(dir.path());
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_EQ(testsupport::readFile(elsewhere.file("target")), "not a key");
    struct stat info {};
    // lstat does not follow links, so a symlink still standing in the folder would fail the
    // regular-file check.
    ASSERT_EQ(::lstat(key.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::lstat(dir.file("plexa_certificate.crt").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(certificateText(dir.path(), "-pubkey"),
              shell("openssl pkey -in " + quoted(key) + " -pubout").output);
}

// name becomes the test's suffix, prepare fills the folder before make-cert.sh runs, and kept says
// whether the fingerprint must survive the run.
struct KeepCase {
    const char* name;
    void (*prepare)(const std::string& folder);
    bool kept;
};

class MakeCertKeeps : public ::testing::TestWithParam<KeepCase> {};

// In every case the resulting certificate is not an authority. In "Nothing", the empty fingerprint
// taken before never equals the one taken after, so that case counts as replaced.
TEST_P(MakeCertKeeps, OnlyAFittingPair) {
    testsupport::TempDir dir;
    GetParam().prepare(dir.path());
    const std::string before = fingerprint(dir.path());
    Result made = makeCert(dir.path());
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string after = fingerprint(dir.path());
    // A non-empty result keeps the comparison from passing between two empty outputs.
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(before == after, GetParam().kept) << before << after;
    EXPECT_NE(certificateText(dir.path(), "-ext basicConstraints").find("CA:FALSE"),
              std::string::npos);
}

// The last argument turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Pairs, MakeCertKeeps,
    ::testing::Values(
        KeepCase{"Fitting", [](const std::string& f) { ASSERT_EQ(makeCert(f).status, 0); }, true},
        KeepCase{"Authority", [](const std::string& f) { makeAuthorityPair(f); }, false},
        KeepCase{"ExpiresSoon", [](const std::string& f) { ASSERT_EQ(makeCert(f, "2").status, 0); },
                 false},
        KeepCase{"KeyMissing",
                 [](const std::string& f) {
                     ASSERT_EQ(makeCert(f).status, 0);
                     std::filesystem::remove(f + "/plexa_certificate_key.pem");
                 },
                 false},
        KeepCase{"Nothing", [](const std::string&) {}, false},
        KeepCase{"KeyOfAnotherPair",
                 [](const std::string& f) {
                     // The other folder lives only while prepare runs, and its key is copied
                     // before it is removed. overwrite_existing is needed because the folder
                     // already holds its own matching key.
                     testsupport::TempDir other;
                     ASSERT_EQ(makeCert(f).status, 0);
                     ASSERT_EQ(makeCert(other.path()).status, 0);
                     std::filesystem::copy_file(other.file("plexa_certificate_key.pem"),
                                                f + "/plexa_certificate_key.pem",
                                                std::filesystem::copy_options::overwrite_existing);
                 },
                 false}),
    [](const ::testing::TestParamInfo<KeepCase>& info) { return std::string(info.param.name); });

// A user's HOME of its own and the folder of an agent with its certificate.
class TrustCertificate : public ::testing::Test {
protected:
    // Each test starts with the agent folder at HOME/bin, holding a fresh pair from make-cert.sh.
    void SetUp() override {
        std::filesystem::create_directory(home.file("bin"));
        ASSERT_EQ(makeCert(agentFolder()).status, 0);
    }

    std::string agentFolder() const { return home.file("bin"); }
    std::string sharedDatabase() const { return home.file(".pki/nssdb"); }

    // HOME is set only for the script's process, so it works on the throwaway home's databases.
    // Extra arguments such as --remove go before the folder.
    Result trust(const std::string& arguments = "") {
        return shell("HOME=" + quoted(home.path()) + " bash " +
                     quoted(scripts + "trust-certificate.sh") + " " + arguments + " " +
                     quoted(agentFolder()));
    }

    // certutil's listing of a database: one line per certificate with its trust flags.
    std::string listing(const std::string& database) {
        // The "sql:" prefix selects the SQLite-format database, the one kept in cert9.db.
        return shell("certutil -L -d " + quoted("sql:" + database)).output;
    }

    // Every copy under the script's name, as PEM.
    std::string copies(const std::string& database) {
        // -a prints each certificate under the nickname as PEM, so counting "BEGIN CERTIFICATE"
        // counts copies.
        return shell("certutil -L -d " + quoted("sql:" + database) + " -n " + quoted(nickname) +
                     " -a")
            .output;
    }

    // A Firefox profile with its own (empty) database, as Firefox leaves one.
    std::string firefoxProfile(const std::string& name) {
        // certutil -N creates an empty database with no password in the new folder.
        const std::string profile = home.file(".mozilla/firefox/" + name);
        std::filesystem::create_directories(profile);
        EXPECT_EQ(
            testsupport::run("certutil -N -d " + quoted("sql:" + profile) + " --empty-password"),
            0);
        return profile;
    }

    testsupport::TempDir home;
};

// The shared database is created with mode 0700 and the certificate gets trust flags "P,,". A
// second run must not add a copy, and --remove succeeds even when nothing is left.
TEST_F(TrustCertificate, AddsToANewUserDatabaseOnceAndRemoves) {
    Result first = trust();
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_NE(first.output.find("trusted in " + sharedDatabase()), std::string::npos)
        << first.output;
    ASSERT_TRUE(std::filesystem::exists(sharedDatabase() + "/cert9.db"));
    struct stat info {};
    ASSERT_EQ(::stat(sharedDatabase().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    std::string list = listing(sharedDatabase());
    EXPECT_NE(list.find(nickname), std::string::npos) << list;
    EXPECT_NE(list.find("P,,"), std::string::npos) << list;

    // The copy is the certificate beside the binary.
    testsupport::TempDir exported;
    // The exported PEM is written under the certificate's file name so that fingerprint() can read
    // it from that folder.
    testsupport::writeFile(exported.file("plexa_certificate.crt"), copies(sharedDatabase()));
    EXPECT_EQ(fingerprint(exported.path()), fingerprint(agentFolder()));

    // Running it again leaves one copy.
    Result second = trust();
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(count(listing(sharedDatabase()), nickname), 1u);
    EXPECT_EQ(count(copies(sharedDatabase()), "BEGIN CERTIFICATE"), 1u);

    Result removed = trust("--remove");
    ASSERT_EQ(removed.status, 0) << removed.output;
    list = listing(sharedDatabase());
    EXPECT_EQ(list.find(nickname), std::string::npos) << list;
    // Removing what is not there is no failure.
    Result again = trust("--remove");
    EXPECT_EQ(again.status, 0) << again.output;
}

TEST_F(TrustCertificate, ARenewedCertificateReplacesTheOldCopy) {
    ASSERT_EQ(trust().status, 0);
    // With the certificate gone, the next make-cert.sh run writes one in its place, and a second
    // trust run must leave exactly one copy, the current one.
    std::filesystem::remove(agentFolder() + "/plexa_certificate.crt");
    ASSERT_EQ(makeCert(agentFolder()).status, 0);
    Result renewed = trust();
    ASSERT_EQ(renewed.status, 0) << renewed.output;
    const std::string pem = copies(sharedDatabase());
    EXPECT_EQ(count(pem, "BEGIN CERTIFICATE"), 1u) << pem;
    testsupport::TempDir exported;
    testsupport::writeFile(exported.file("plexa_certificate.crt"), pem);
    EXPECT_EQ(fingerprint(exported.path()), fingerprint(agentFolder()));
}

// Every profile folder that holds a database gets the certificate with flags "C,,". The folder
// without one is skipped, and no database is created there.
TEST_F(TrustCertificate, ReachesEveryFirefoxProfile) {
    const std::string release = firefoxProfile("a1b2c3d4.default-release");
    const std::string esr = firefoxProfile("e5f6a7b8.default-esr");
    // A folder without a database is no profile.
    std::filesystem::create_directories(home.file(".mozilla/firefox/Crash Reports"));

    Result added = trust();
    ASSERT_EQ(added.status, 0) << added.output;
    for (const std::string& profile : {release, esr}) {
        const std::string list = listing(profile);
        EXPECT_NE(list.find(nickname), std::string::npos) << profile << "\n" << list;
        EXPECT_NE(list.find("C,,"), std::string::npos) << list;
    }
    EXPECT_FALSE(std::filesystem::exists(home.file(".mozilla/firefox/Crash Reports/cert9.db")));
    ASSERT_EQ(trust().status, 0);
    EXPECT_EQ(count(copies(esr), "BEGIN CERTIFICATE"), 1u);

    Result removed = trust("--remove");
    ASSERT_EQ(removed.status, 0) << removed.output;
    for (const std::string& database : {release, esr, sharedDatabase()})
        EXPECT_EQ(listing(database).find(nickname), std::string::npos) << database;
}

// An authority pair is refused with a non-zero status and a pointer to make-cert.sh, and nothing
// is added.
TEST_F(TrustCertificate, RefusesAnAuthority) {
    makeAuthorityPair(agentFolder());
    Result refused = trust();
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.output.find("make-cert.sh"), std::string::npos) << refused.output;
    EXPECT_EQ(listing(sharedDatabase()).find(nickname), std::string::npos);
}

// Without a certificate, the message names the missing path and the shared database is never
// created.
TEST_F(TrustCertificate, SaysWhenThereIsNoCertificate) {
    std::filesystem::remove(agentFolder() + "/plexa_certificate.crt");
    Result refused = trust();
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.output.find("no certificate at " + agentFolder() + "/plexa_certificate.crt"),
              std::string::npos)
        << refused.output;
    EXPECT_FALSE(std::filesystem::exists(sharedDatabase()));
}

} // namespace
