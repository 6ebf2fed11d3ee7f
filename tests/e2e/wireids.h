// The message ids the end-to-end tests send, one list for all of them. Each is named as its
// class in agent/lib/messages/catalogue.txt without "MESSAGE_VX_"; wireids_test.cpp holds the
// list against the catalogue, so a wrong or stale id here fails one table test, not a wire test
// somewhere.
#pragma once

#include <cstdint>
#include <string_view>

// X(name, id) for every id the tests use: the one table both forms below are made from.
#define ONDREL_WIRE_IDS(X)                                                                         \
    X(CALCULATOR, 0x801E)                                                                          \
    X(EXECINDLLCLOSE, 0x0059)                                                                      \
    X(EXECINDLLOPEN, 0x005A)                                                                       \
    X(EXECINDLLRUN, 0x805B)                                                                        \
    X(GETPROFILEINT, 0x0073)                                                                       \
    X(GETPROFILESTR, 0x8074)                                                                       \
    X(GETSECTIONSINIFILE, 0x0078)                                                                  \
    X(INITGRAPHICPRINT, 0x808D)                                                                    \
    X(ISPRINTER, 0x808E)                                                                           \
    X(MAKEDIR, 0x8096)                                                                             \
    X(PRINTGRAPHICPRINT, 0x80AD)                                                                   \
    X(WINEXEC, 0x8138)                                                                             \
    X(WRITEPROFILESTR, 0x8139)                                                                     \
    X(EXECINCLIENT, 0x8155)                                                                        \
    X(FILECLOSE, 0x8157)                                                                           \
    X(FILECOPY, 0x8158)                                                                            \
    X(FILECREATE, 0x8159)                                                                          \
    X(FILEDELETE, 0x815A)                                                                          \
    X(FILEDIR, 0x815B)                                                                             \
    X(FILEERROR, 0x815C)                                                                           \
    X(FILEEXISTS, 0x815D)                                                                          \
    X(FILEOPEN, 0x815E)                                                                            \
    X(FILEREAD, 0x815F)                                                                            \
    X(FILEREADSTRING, 0x8160)                                                                      \
    X(FILERENAME, 0x8161)                                                                          \
    X(FILESEEK, 0x8162)                                                                            \
    X(FILEWRITE, 0x8164)                                                                           \
    X(FILEWRITESTRING, 0x8165)                                                                     \
    X(FREE, 0x0167)                                                                                \
    X(QUIT, 0x816D)                                                                                \
    X(SETLANGUAGE, 0x0176)                                                                         \
    X(UNZIPFILE, 0x0183)                                                                           \
    X(ZIPFILE, 0x0185)                                                                             \
    X(GETFILESIZE, 0x0186)                                                                         \
    X(EXISTDIR, 0x0187)                                                                            \
    X(GETTEMPPATH, 0x0197)                                                                         \
    X(GETCLIENTDIR, 0x019D)                                                                        \
    X(NANFORCLOSE, 0x01AF)                                                                         \
    X(NANFOREOF, 0x01B0)                                                                           \
    X(NANFORGOTO, 0x01B1)                                                                          \
    X(NANFORLASTREC, 0x01B3)                                                                       \
    X(NANFOROPEN, 0x01B4)                                                                          \
    X(NANFORREADLN, 0x01B5)                                                                        \
    X(NANFORRECNO, 0x01B6)                                                                         \
    X(NANFORSKIP, 0x01B7)                                                                          \
    X(EXECINDLLRUN2, 0x01BE)                                                                       \
    X(CHKSUM32, 0x01CF)                                                                            \
    X(SHELLEXECUTE, 0x81D6)                                                                        \
    X(REMOVEDIR, 0x01F5)                                                                           \
    X(EXECINDLLRUN3, 0x01F6)                                                                       \
    X(ISPRINTERACTIVE, 0x81FF)                                                                     \
    X(GETBMPBUFFER, 0x820F)                                                                        \
    X(TXTWIDTHGRAPHICPRINT, 0x83D5)                                                                \
    X(USERCLSID, 0x03DF)                                                                           \
    X(USERLOGED, 0x03E0)                                                                           \
    X(COMPUTERNAME, 0x03E1)                                                                        \
    X(GETRMTINFO, 0x041E)                                                                          \
    X(METHODCALL, 0x0429)                                                                          \
    X(FONTWIDTHSGRAPHICPRINT, 0x0433)                                                              \
    X(HTTPCPOST, 0x0462)                                                                           \
    X(HTTPCGET, 0x0463)                                                                            \
    X(ADUSERVALID, 0x046A)                                                                         \
    X(GETUSERFROMSID, 0x046B)                                                                      \
    X(COPYTOCLIPBOARD, 0x8471)                                                                     \
    X(LISTDRIVES, 0x8477)                                                                          \
    X(FLUSHMESSAGES, 0x0485)                                                                       \
    X(HSMINITIALIZE, 0xA1A7)                                                                       \
    X(HSMSLOTLIST, 0xA1A8)                                                                         \
    X(HSMOBJLIST, 0xA1A9)                                                                          \
    X(HTTPSPOST, 0xA1AA)                                                                           \
    X(HSMMODULUS, 0xA1AB)                                                                          \
    X(HSMEXPONENT, 0xA1AC)                                                                         \
    X(HSMPRIVSIGN, 0xA1AD)                                                                         \
    X(HSMGETCERTFILE, 0xA1AE)                                                                      \
    X(HTTPSETPASS, 0xA1AF)                                                                         \
    X(HTTPGETSTATUS, 0xA1B0)                                                                       \
    X(SETNOPROXYFOR, 0x21B1)                                                                       \
    X(SETPROXY, 0x21B2)                                                                            \
    X(HTTPSSLCLIENT, 0x21B3)                                                                       \
    X(HTTPSGET, 0xA1B4)                                                                            \
    X(HSMFINALIZE, 0x21B5)                                                                         \
    X(HSMPRIVVERY, 0xA1B6)                                                                         \
    X(ZZIP, 0xA1B7)                                                                                \
    X(ZUNZIP, 0xA1B8)                                                                              \
    X(ZLIST, 0xA1B9)                                                                               \
    X(HSMGETKEYFILE, 0x21BA)                                                                       \
    X(FILESEEK64, 0xA201)                                                                          \
    X(ISRMT64, 0xA208)                                                                             \
    X(HTTPSSLCLIENT2, 0x2229)                                                                      \
    X(PASTEFROMCLIPBOARD, 0xA24B)                                                                  \
    X(GETUSERFROMSIDFULLDOMAIN, 0x2256)                                                            \
    X(METHODCALL2, 0x2257)                                                                         \
    X(GETCLIENTIP, 0x2259)                                                                         \
    X(CREATESOCKETCLIENT, 0x225D)                                                                  \
    X(SOCKETCLIENTCONNECT, 0xA25E)                                                                 \
    X(SOCKETCLIENTDISCONNECT, 0xA25F)                                                              \
    X(SOCKETCLIENTSEND, 0xA260)                                                                    \
    X(SOCKETCLIENTRECEIVE, 0xA261)                                                                 \
    X(SOCKETCLIENTRESET, 0xA262)                                                                   \
    X(SOCKETCLIENTISCONNECTED, 0xA263)                                                             \
    X(SOCKETCLIENTGETERROR, 0xA264)                                                                \
    X(ZZIP2, 0xA26A)                                                                               \
    X(ZUNZIP2, 0xA26B)                                                                             \
    X(ZLIST2, 0xA26C)

// Each table row becomes an enumerator whose value is its wire id, so X(FILEOPEN, 0x815E) gives
// FILEOPEN == 0x815E. The underlying std::uint16_t holds every id in the table, the largest being
// 0xA26C. The enum is unscoped, so tests can write the bare names where an id is expected.
enum WireId : std::uint16_t {
// This expands each row to "name = id,". The comma after the last row is legal in an enumerator
// list. The helper is undefined right after use, so it cannot clash with a same-named macro in a
// file that includes this header.
#define ONDREL_WIRE_ID_ENUM(name, id) name = id,
    // The enumerators appear in table order, not sorted by id. The order does not matter to the
    // enum, since each enumerator's value is given explicitly.
    ONDREL_WIRE_IDS(ONDREL_WIRE_ID_ENUM)
#undef ONDREL_WIRE_ID_ENUM
};

// One table row kept as data. An enum cannot be iterated, so the table test walks an array of
// these to check each name and id against the catalogue.
struct WireIdRow {
    // This is the stringized macro argument, "FILEOPEN" for X(FILEOPEN, 0x815E), without the
    // "MESSAGE_VX_" prefix that the test adds back before its lookup. It views a string literal,
    // so it stays valid for the whole program.
    std::string_view name;
    // It equals the value of the enumerator of the same name, because both are expanded from the
    // same X row. A table test that passes on this array therefore vouches for the enum too.
    std::uint16_t id;
};

// There is one row per X entry, in table order, so X(CALCULATOR, 0x801E) becomes {"CALCULATOR",
// 0x801E}. Because the array is inline constexpr, it can sit in a header included by many
// translation units and still be one definition. std::size of it equals the number of rows, which
// the test compares with the count of distinct names to catch a name listed twice.
inline constexpr WireIdRow wireIdRows[] = {
#define ONDREL_WIRE_ID_ROW(name, id) {#name, id},
    ONDREL_WIRE_IDS(ONDREL_WIRE_ID_ROW)
#undef ONDREL_WIRE_ID_ROW
};
