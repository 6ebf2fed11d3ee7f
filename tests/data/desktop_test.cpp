// What the desktop gets of the agent: its desktop entries as desktop-file-validate reads them,
// the icon beside the built binary, what `cmake --install` puts where, and the settings
// example as the agent reads it.
#include "agentsettings.h"
#include "testsupport.h"
#include "utils/ini.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string source = std::string(ONDREL_SOURCE_DIR) + "/data/";

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// The keys of a desktop entry's [Desktop Entry] group.
std::map<std::string, std::string> entryKeys(const std::string& path) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(testsupport::readFile(path));
    std::string line;
    bool inGroup = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] == '[') {
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        const std::size_t equals = line.find('=');
        if (inGroup && equals != std::string::npos)
            keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

void expectValid(const std::string& path) {
    std::string output;
    EXPECT_EQ(testsupport::run("desktop-file-validate " + quoted(path), output), 0) << path << "\n"
                                                                                    << output;
    // Hints are not failures, but an entry of ours has none either.
    EXPECT_EQ(output, "") << path;
}

// Width and height of a PNG file from its header; {0, 0} when it is no PNG.
std::pair<std::uint32_t, std::uint32_t> pngSize(const std::string& path) {
    const std::string bytes = testsupport::readFile(path);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto big = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    return {big(16), big(20)};
}

TEST(DesktopEntry, OpensOndrelLinksWithTheAgent) {
    expectValid(source + "ondrel.desktop");
    std::map<std::string, std::string> keys = entryKeys(source + "ondrel.desktop");
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Exec"], "ondrel %u");
    EXPECT_EQ(keys["MimeType"], "x-scheme-handler/ondrel;");
    // Opened by links only: not a program to pick from the menu.
    EXPECT_EQ(keys["NoDisplay"], "true");
    EXPECT_EQ(keys["Terminal"], "false");
}

TEST(DesktopEntry, StartsTheTrayAtLoginOnceCopied) {
    expectValid(source + "ondrel-autostart.desktop");
    std::map<std::string, std::string> keys = entryKeys(source + "ondrel-autostart.desktop");
    EXPECT_EQ(keys["Type"], "Application");
    // No argument: tray mode on the default port.
    EXPECT_EQ(keys["Exec"], "ondrel");
    EXPECT_EQ(keys["Terminal"], "false");
    EXPECT_EQ(keys.count("MimeType"), 0u);
}

TEST(TrayIcon, LiesBesideTheBuiltBinary) {
    const std::string icon = std::string(ONDREL_BINARY_DIR) + "/bin/ondrel.png";
    ASSERT_TRUE(std::filesystem::exists(icon));
    EXPECT_EQ(pngSize(icon), (std::pair<std::uint32_t, std::uint32_t>{64, 64}));
}

TEST(Install, PutsTheAgentItsIconAndItsEntriesInPlace) {
    testsupport::TempDir prefix;
    std::string output;
    ASSERT_EQ(testsupport::installBuild(prefix.path(), output), 0) << output;

    const std::string bin = prefix.file("bin/");
    ASSERT_TRUE(std::filesystem::exists(bin + "ondrel"));
    EXPECT_NE(std::filesystem::status(bin + "ondrel").permissions() &
                  std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);
    // The tray looks for the executable's path plus ".png".
    EXPECT_EQ(pngSize(bin + "ondrel.png"), (std::pair<std::uint32_t, std::uint32_t>{64, 64}));
    EXPECT_EQ(testsupport::readFile(bin + "ondrel.ini.example"),
              testsupport::readFile(source + "ondrel.ini.example"));
    // No settings file, certificate or key: each user's own.
    EXPECT_FALSE(std::filesystem::exists(bin + "ondrel.ini"));
    EXPECT_FALSE(std::filesystem::exists(bin + "plexa_certificate.crt"));
    EXPECT_FALSE(std::filesystem::exists(bin + "plexa_certificate_key.pem"));

    expectValid(prefix.file("share/applications/ondrel.desktop"));
    expectValid(prefix.file("share/ondrel/ondrel-autostart.desktop"));

    // The agent starts from there.
    ASSERT_EQ(testsupport::run(bin + "ondrel -v", output), 0) << output;
    EXPECT_EQ(output, "v1.0.23 - x64 \n");
}

// The example with the ";" taken away from its settings lines, as the user is told to.
std::string uncommented(std::string text) {
    for (const char* key : {";ALLOWEDORIGINS=", ";lpt1=", ";RAWPRINTERCOMMAND="}) {
        const std::size_t at = text.find(key);
        EXPECT_NE(at, std::string::npos) << key;
        if (at != std::string::npos)
            text.erase(at, 1);
    }
    return text;
}

TEST(SettingsExample, SetsNothingUntilUncommented) {
    testsupport::TempDir dir;
    const std::string example = testsupport::readFile(source + "ondrel.ini.example");
    testsupport::writeFile(dir.file("ondrel.ini"), example);

    utils::ini::IniFile settings(dir.file("ondrel.ini"));
    EXPECT_TRUE(settings.getStringListValue("AGENT", "ALLOWEDORIGINS").empty());
    EXPECT_TRUE(readPrinterPortMap(settings).empty());
    // The agent rewrites the file when it takes a one-shot key out of it: every comment stays.
    ASSERT_TRUE(settings.Save());
    EXPECT_EQ(testsupport::readFile(dir.file("ondrel.ini")), example);

    testsupport::writeFile(dir.file("ondrel.ini"), uncommented(example));
    utils::ini::IniFile used(dir.file("ondrel.ini"));
    EXPECT_EQ(
        used.getStringListValue("AGENT", "ALLOWEDORIGINS"),
        (std::vector<std::string>{"https://erp.example.com", "https://erp.example.com:8443"}));
    EXPECT_EQ(
        readPrinterPortMap(used),
        (std::vector<std::pair<std::string, std::string>>{
            {"lpt1", "Office_Laser"}, {"rawprintercommand", "lpr -P <printer> -r -l <job>"}}));
}

} // namespace
