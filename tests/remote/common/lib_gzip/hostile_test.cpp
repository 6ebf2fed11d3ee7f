// Hostile archives, both formats: the table of hostilearchives.h through the archive layer,
// lying directories with their texts, and every byte change of small archives through the
// plain entries of the parsers.
#include <gtest/gtest.h>

#include "archives.h"
#include "archivetest.h"
#include "filecompress.h"
#include "gzip.h"
#include "hostilearchives.h"
#include "list.h"
#include "testsupport.h"
#include "tvxzip.h"

using archivetest::DirEntry;
using hostilearchives::Lying;
using hostilearchives::zipWith;

using testsupport::readFile;
using testsupport::writeFile;

// The callback tells checkEveryCase whether one extraction succeeded, given the format flag, the
// archive path and the destination. The zip extractor reports success as 0, so its result is
// compared with 0. The rudez extractor's result is returned as it stands.
TEST(HostileArchives, NothingOutsideTheDestinationChanges) {
    hostilearchives::checkEveryCase(
        [](bool zip, const std::string& archive, const std::string& dest) {
            if (zip)
                return zipExtractAll(nullptr, archive.c_str(), dest.c_str(), "") == 0;
            return rudezExtractAll(archive.c_str(), "", dest.c_str());
        });
}

TEST(HostileArchives, LyingDirectoriesAreRefusedWithTheirText) {
    testsupport::TempDir root(true);
    const Lying lying;
    std::vector<DirEntry> list = lying.entries();
    // Moving the first entry's end one byte further makes the directory disagree with the member
    // it describes, so the parse must answer Invalid rather than Read.
    list[0].end += 1;
    writeFile(root.file("l.rdz"), lying.with(list));
    std::string out;
    const std::string bytes = readFile(root.file("l.rdz"));
    tRudezContents contents;
    EXPECT_EQ(RudezDirectory::Invalid,
              rudezParseMemory(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                               "", &contents));
    // The well-formed image carries the password "pw", so the parse given "pw" must read it, hand
    // the password back in contents and list its one entry.
    const std::string good = lying.with(lying.entries(), "pw");
    EXPECT_EQ(RudezDirectory::Read,
              rudezParseMemory(reinterpret_cast<const unsigned char*>(good.data()), good.size(),
                               "pw", &contents));
    EXPECT_EQ("pw", contents.password);
    EXPECT_EQ(1, contents.entries.GetCount());
    // Contents may be null here, and the password is still checked: an empty password against an
    // archive made with "pw" gives BadPassword, not Invalid.
    EXPECT_EQ(RudezDirectory::BadPassword,
              rudezParseMemory(reinterpret_cast<const unsigned char*>(good.data()), good.size(), "",
                               nullptr));
    // A null buffer of length 0 counts as a new archive, not a damaged one.
    EXPECT_EQ(RudezDirectory::New, rudezParseMemory(nullptr, 0, "", nullptr));
    std::string unterminated = good;
    // The index adds the header, the member, four bytes and the two bytes of "pw". Writing 'x'
    // there leaves the stored password running on, so the parse must answer Invalid even when "pw"
    // is supplied.
    unterminated[lying.header.size() + lying.member.size() + 4 + 2] = 'x'; // after "pw"
    EXPECT_EQ(RudezDirectory::Invalid,
              rudezParseMemory(reinterpret_cast<const unsigned char*>(unterminated.data()),
                               unterminated.size(), "pw", nullptr));
}

// Every single-byte change of small archives of each format goes through the plain entries of
// the parsers without a crash or a read outside its input (the sanitizer build checks that).
TEST(HostileArchives, EveryByteChangeOfSmallArchivesIsHandled) {
    testsupport::TempDir root(true);
    const Lying lying;
    const std::string rudez = lying.with(lying.entries(), "pw");
    // The zip holds a 302-byte text member and a directory entry "d/", which gives the zip parser
    // both kinds of entry.
    const std::string zip = zipWith(root, {{"a.txt", std::string(300, 'a') + "bc"}, {"d/", ""}});
    writeFile(root.file("l.txt"), std::string(3000, 'l') + "zw");
    // The system compress tool turns 3002 bytes of repeated text into a real LZW stream, which the
    // gzip decoder reads on its LZW path.
    const std::string lzw =
        testsupport::runOutput("compress -c -f " + archivetest::quoted(root.file("l.txt")));
    const std::string pack = archivetest::packEncode("pack me, pack me, pack me");
    auto bytes = [](const std::string& s) {
        return reinterpret_cast<const unsigned char*>(s.data());
    };
    int decoded = 0;
    // The parser is chosen by which original a variant came from, not by its content, because a
    // changed byte can alter the magic.
    for (const std::string* original : {&rudez, &zip, &lzw, &pack}) {
        for (std::size_t i = 0; i < original->size(); ++i) {
            // Each position gets four values: 0x00, 0xff, 0x80 and the original byte with its low
            // bit flipped. For a byte 0x41 that is 00, ff, 80 and 40. A byte already equal to one
            // of the first three yields the unchanged archive.
            for (int value : {0x00, 0xff, 0x80, static_cast<unsigned char>((*original)[i]) ^ 1}) {
                std::string variant = *original;
                variant[i] = static_cast<char>(value);
                std::string out;
                if (original == &rudez) {
                    tRudezContents contents;
                    // Only variants whose directory still reads with "pw" go on. Each listed
                    // member is then decoded from its start up to the directory start, so every
                    // member is decoded within the buffer, whatever the end in its entry says.
                    if (rudezParseMemory(bytes(variant), variant.size(), "pw", &contents) !=
                        RudezDirectory::Read)
                        continue;
                    for (int e = 0; e < contents.entries.GetCount(); ++e) {
                        const sZipFile* entry = contents.entries[e];
                        decoded +=
                            gzipDecodeMemory(bytes(variant) + entry->start,
                                             contents.directoryStart - entry->start, &out) == 0;
                    }
                } else if (original == &zip) {
                    tStringList list;
                    // The listing's result is not checked. Only zipTestMemory's 0 counts as a
                    // decode.
                    zipListMemory(bytes(variant), variant.size(), &list);
                    decoded += zipTestMemory(bytes(variant), variant.size(), nullptr) == 0;
                } else {
                    decoded += gzipDecodeMemory(bytes(variant), variant.size(), &out) == 0;
                }
            }
        }
    }
    EXPECT_GT(decoded, 0); // some changes leave a valid input: the loop did decode
}
