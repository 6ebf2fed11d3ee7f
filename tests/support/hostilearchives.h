// The table of hostile archives, both formats: names that climb out, links in the archive and
// links planted in the destination, truncated archives, directories that lie. One runner
// extracts each through the caller's road (the archive layer in the process, or the messages
// over the wire) and checks that nothing outside the destination changed and that the
// caller still extracts a sound archive afterwards.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "archivetest.h"
#include "testsupport.h"

namespace hostilearchives {

using archivetest::DirEntry;
using archivetest::Member;
namespace fs = std::filesystem;

inline const std::string kContent = "payload";

// A RUDez archive of one member stored under the given path.
inline std::string rudezWith(const std::string& path) {
    return archivetest::rudezImage(2, "",
                                   {Member{archivetest::gzipMember(kContent, 0), "x", path, 7}});
}

// A zip archive made by python3's zipfile: entries of name and content, one optionally a
// symbolic link. A generator that fails fails the test (and answers what it left, if anything).
inline std::string zipWith(const testsupport::TempDir& dir,
                           const std::vector<std::pair<std::string, std::string>>& entries,
                           bool firstIsLink = false) {
    std::string script = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', "
                         "zipfile.ZIP_DEFLATED)\n";
    // Texts travel as hex, so that no byte of a name means anything to python.
    auto hex = [](const std::string& text) {
        static const char digits[] = "0123456789abcdef";
        std::string out = "bytes.fromhex('";
        for (unsigned char c : text) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out + "').decode('latin-1')";
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        script += "i = zipfile.ZipInfo(" + hex(entries[i].first) + ")\n";
        if (i == 0 && firstIsLink)
            script += "i.external_attr = 0o120777 << 16\ni.create_system = 3\n";
        script += "z.writestr(i, " + hex(entries[i].second) + ", zipfile.ZIP_DEFLATED)\n";
    }
    script += "z.close()\n";
    const std::string path = dir.file("made.zip");
    fs::remove(path);
    std::string output;
    EXPECT_EQ(0, testsupport::run(archivetest::python3() + " -c " + archivetest::quoted(script) +
                                      " " + archivetest::quoted(path),
                                  output))
        << output;
    return fs::exists(path) ? testsupport::readFile(path) : std::string();
}

// The names that a reader of the format lists in the archive file: python3's zipfile for a
// zip archive, the directory read from its end (each entry's path) for RUDez.
inline std::vector<std::string> listedNames(bool zip, const std::string& archive) {
    std::vector<std::string> names;
    if (!zip) {
        for (const DirEntry& e : archivetest::rudezEntries(testsupport::readFile(archive)))
            names.push_back(e.path);
        return names;
    }
    // Each name as the hex of its bytes, one a line, so that no byte of it is lost.
    const std::string script = "import sys, zipfile\n"
                               "for n in zipfile.ZipFile(sys.argv[1]).namelist():\n"
                               "    print(n.encode('utf-8').hex())\n";
    int status = -1;
    const std::string out =
        testsupport::runOutput(archivetest::python3() + " -c " + archivetest::quoted(script) + " " +
                                   archivetest::quoted(archive),
                               &status);
    EXPECT_EQ(0, status) << "python3's zipfile cannot list " << archive;
    std::size_t at = 0;
    for (std::size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string name;
        for (std::size_t i = at; i + 1 < end; i += 2)
            name += static_cast<char>(std::stoi(out.substr(i, 2), nullptr, 16));
        names.push_back(name);
    }
    return names;
}

inline std::size_t centralEntry(const std::string& zip) {
    return zip.find("PK\x01\x02");
}

inline void patch32(std::string& bytes, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// A valid RUDez archive whose directory the cases below change field by field.
struct Lying {
    std::string header = std::string("\x44\x42\x41\x40\0\0\0\0", 8);
    std::string member = archivetest::gzipMember(kContent, 0);
    std::vector<DirEntry> entries() const {
        return {DirEntry{"x.txt", "x.txt", 8, static_cast<uint32_t>(8 + member.size()), 7}};
    }
    std::string with(const std::vector<DirEntry>& list, const std::string& password = "") const {
        return header + member + archivetest::rudezDirectory(2, password, list);
    }
};

struct Case {
    const char* what;
    bool zip;
    // Makes the archive's bytes; may plant things in the destination.
    std::function<std::string(const testsupport::TempDir&, const std::string& dest)> make;
    // Whether the extraction succeeds (the target inside the destination is then checked by
    // after, when given).
    bool succeeds;
    std::function<void(const std::string& dest)> after = nullptr;
    // A name the archive must list (the hostile one), so that the row cannot pass on an
    // archive its maker left without it.
    std::string holds = "";
    // The sound archive that the row's lie was made from, which must extract: what the row
    // refuses is then the lie, not a maker that never worked.
    std::function<std::string(const testsupport::TempDir&)> sound = nullptr;
};

inline std::vector<Case> cases() {
    const Lying lying;
    const std::string full = lying.with(lying.entries());
    auto rudezCase = [](const char* what, const std::string& path, bool ok) {
        Case c{what, false, [path](auto&, auto&) { return rudezWith(path); }, ok};
        c.holds = path;
        return c;
    };
    auto lie = [full](const char* what, std::function<std::string()> bytes) {
        Case c{what, false, [bytes](auto&, auto&) { return bytes(); }, false};
        c.sound = [full](auto&) { return full; };
        return c;
    };
    auto zipName = [](const char* what, const std::string& name) {
        Case c{what, true, [name](auto& dir, auto&) { return zipWith(dir, {{name, "a"}}); }, false};
        c.holds = name;
        return c;
    };
    auto planted = [](bool zip, const char* what, const std::string& link,
                      const std::string& linkTarget, const std::string& entry, bool ok) {
        Case c{what, zip,
               [=](const testsupport::TempDir& dir, const std::string& dest) {
                   fs::create_directories(dest);
                   fs::create_symlink(linkTarget, dest + "/" + link);
                   return zip ? zipWith(dir, {{entry, kContent}}) : rudezWith(entry);
               },
               ok,
               [=](const std::string& dest) {
                   if (ok) {
                       EXPECT_FALSE(fs::is_symlink(dest + "/" + entry));
                       EXPECT_EQ(kContent, testsupport::readFile(dest + "/" + entry));
                   }
               }};
        c.holds = entry;
        return c;
    };
    std::vector<Case> all = {
        rudezCase("rudez ../x", "../x", false),
        rudezCase("rudez a/../../x", "a/../../x", false),
        rudezCase("rudez ..\\x", "..\\x", false),
        rudezCase("rudez /abs stays inside", "/abs", true),
        zipName("zip ../x", "../x"),
        zipName("zip a/../../x", "a/../../x"),
        zipName("zip ..\\x", "..\\x"),
        zipName("zip /abs", "/abs"),
        Case{"zip link entry is written as a plain file", true,
             [](auto& dir, auto&) {
                 return zipWith(dir, {{"link", "../outside/victim.txt"}}, true);
             },
             true,
             [](const std::string& dest) {
                 EXPECT_FALSE(fs::is_symlink(dest + "/link"));
                 EXPECT_EQ("../outside/victim.txt", testsupport::readFile(dest + "/link"));
             },
             "link"},
    };
    for (bool zip : {false, true}) {
        all.push_back(
            planted(zip, "link to a folder on the way", "sub", "../outside", "sub/x", false));
        all.push_back(planted(zip, "link at the final name", "victim.txt", "../outside/victim.txt",
                              "victim.txt", true));
        all.push_back(planted(zip, "dangling link at the final name", "fresh.txt",
                              "../outside/fresh.txt", "fresh.txt", true));
        all.push_back(
            planted(zip, "dangling link on the way", "gone", "../outside/nodir", "gone/x", false));
    }
    for (std::size_t size :
         {full.size() - 1, full.size() - 4, full.size() / 2, std::size_t{11}, std::size_t{6}})
        all.push_back(lie("rudez truncated", [full, size] { return full.substr(0, size); }));
    const std::size_t dirAt = lying.header.size() + lying.member.size();
    const std::size_t dAt = full.size() - 4;
    auto patched = [&](const char* what, std::size_t at, uint32_t value) {
        return lie(what, [full, at, value] {
            std::string b = full;
            patch32(b, at, value);
            return b;
        });
    };
    all.push_back(patched("rudez D past the file", dAt, static_cast<uint32_t>(full.size())));
    all.push_back(patched("rudez D short", dAt, archivetest::get32(full, dAt) - 3));
    all.push_back(patched("rudez D huge", dAt, 0xfffffff0u));
    all.push_back(patched("rudez N too big", dirAt + 4, 2));
    all.push_back(patched("rudez N huge", dirAt + 4, 0x7fffffff));
    all.push_back(patched("rudez P past the directory", dirAt, 0x10000));
    all.push_back(patched("rudez name length 0", dirAt + 8, 0));
    all.push_back(patched("rudez name length past the directory", dirAt + 8, 2000));
    all.push_back(lie("rudez name without its 0 byte", [full, dirAt] {
        std::string b = full;
        b[dirAt + 12 + 5] = 'z';
        return b;
    }));
    auto entryLie = [lying, full](const char* what, std::function<void(DirEntry&)> change) {
        Case c{what, false,
               [lying, change](auto&, auto&) {
                   std::vector<DirEntry> list = lying.entries();
                   change(list[0]);
                   return lying.with(list);
               },
               false};
        c.sound = [full](auto&) { return full; };
        return c;
    };
    all.push_back(entryLie("rudez start in the header", [](DirEntry& e) { e.start = 4; }));
    all.push_back(entryLie("rudez start after end", [](DirEntry& e) { e.start = e.end + 1; }));
    all.push_back(entryLie("rudez end in the directory", [](DirEntry& e) { e.end += 5; }));
    all.push_back(entryLie("rudez offsets past the file", [](DirEntry& e) {
        e.start = 100000;
        e.end = 200000;
    }));
    all.push_back(entryLie("rudez member cut short", [](DirEntry& e) { e.start += 3; }));
    // Zip whose sizes lie.
    auto zipLie = [](const char* what, std::function<void(std::string&)> change) {
        auto made = [](const testsupport::TempDir& dir) {
            return zipWith(dir, {{"s.txt", std::string(5000, 's')}});
        };
        Case c{what, true,
               [change, made](auto& dir, auto&) {
                   std::string b = made(dir);
                   change(b);
                   return b;
               },
               false};
        c.sound = made;
        return c;
    };
    all.push_back(
        zipLie("zip size smaller", [](std::string& b) { patch32(b, centralEntry(b) + 24, 100); }));
    all.push_back(
        zipLie("zip size larger", [](std::string& b) { patch32(b, centralEntry(b) + 24, 50000); }));
    all.push_back(zipLie("zip compressed size past the file",
                         [](std::string& b) { patch32(b, centralEntry(b) + 20, 0x7ffffff0); }));
    all.push_back(zipLie("zip compressed size short",
                         [](std::string& b) { patch32(b, centralEntry(b) + 20, 3); }));
    all.push_back(zipLie("zip name length huge", [](std::string& b) {
        b[centralEntry(b) + 28] = '\xff';
        b[centralEntry(b) + 29] = '\xff';
    }));
    all.push_back(zipLie("zip truncated", [](std::string& b) { b.resize(b.size() / 2); }));
    all.push_back(zipLie("zip entry count lies", [](std::string& b) {
        const std::size_t end = b.rfind("PK\x05\x06");
        b[end + 8] = 9;
        b[end + 10] = 9;
    }));
    return all;
}

// Extracts the archive (a zip archive when zip is set, else RUDez) into dest: true when the
// extraction succeeded.
using Extract = std::function<bool(bool zip, const std::string& archive, const std::string& dest)>;

// Every case of the table through extract, in a lower-case folder of its own.
inline void checkEveryCase(const Extract& extract) {
    testsupport::TempDir root(true);
    fs::create_directories(root.file("outside"));
    testsupport::writeFile(root.file("outside/victim.txt"), "untouched");
    const std::string dest = root.file("dest");
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const std::string archive = root.file(c.zip ? "hostile.zip" : "hostile.rdz");
        if (c.sound) {
            fs::remove_all(dest);
            fs::create_directories(dest);
            testsupport::writeFile(archive, c.sound(root));
            EXPECT_TRUE(extract(c.zip, archive, dest)) << "the archive before its lie";
            EXPECT_FALSE(fs::is_empty(dest)) << "the archive before its lie";
        }
        fs::remove_all(dest);
        testsupport::writeFile(archive, c.make(root, dest));
        if (!c.holds.empty()) {
            const std::vector<std::string> names = listedNames(c.zip, archive);
            EXPECT_NE(std::find(names.begin(), names.end(), c.holds), names.end())
                << "the archive does not hold " << c.holds;
        }
        fs::create_directories(dest);
        const auto before = archivetest::snapshot(root.path(), dest);
        EXPECT_EQ(c.succeeds, extract(c.zip, archive, dest));
        EXPECT_TRUE(before == archivetest::snapshot(root.path(), dest));
        EXPECT_FALSE(fs::exists(root.file("x")));
        EXPECT_FALSE(fs::exists(root.file("outside/x")));
        EXPECT_FALSE(fs::exists(root.file("outside/fresh.txt")));
        EXPECT_FALSE(fs::exists(root.file("outside/nodir")));
        EXPECT_FALSE(fs::exists("/abs"));
        if (c.after)
            c.after(dest);
        // The caller goes on: a sound archive still extracts afterwards.
        testsupport::writeFile(root.file("sound.rdz"), rudezWith("sound.txt"));
        EXPECT_TRUE(extract(false, root.file("sound.rdz"), dest));
        EXPECT_EQ(kContent, testsupport::readFile(dest + "/sound.txt"));
    }
}

} // namespace hostilearchives
