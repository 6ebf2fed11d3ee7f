// The family of every id against the committed tables: catalogue.txt says the family of each
// class, families.txt who serves each family, and the generated table must agree with both.
#include "messagefamilies.h"

#include "cataloguerows.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using cataloguerows::FamilyRow;
using cataloguerows::Row;

std::map<std::string, FamilyRow> familiesByName() {
    std::map<std::string, FamilyRow> byName;
    for (const FamilyRow& family : cataloguerows::readFamilies())
        byName[family.name] = family;
    return byName;
}

// Every row names a family: a family of handlers of families.txt (built or to come), or one
// of the two that are none: taken unchanged, handled by nothing.
TEST(MessageFamilies, EveryCatalogueRowIsAccountedFor) {
    const auto families = familiesByName();
    std::map<std::string, int> rowsOf;
    for (const Row& row : cataloguerows::readCatalogue()) {
        EXPECT_TRUE(families.count(row.family) || row.family == "unchanged" || row.family == "none")
            << row.name << " has family '" << row.family << "'";
        ++rowsOf[row.family];
    }
    for (const auto& [name, family] : families) {
        EXPECT_GT(rowsOf[name], 0) << "family " << name << " has no class";
        EXPECT_TRUE(family.state == "built" || family.state == "to-come") << name;
    }
    EXPECT_EQ(rowsOf["unchanged"], 61);

    // The families still to come; each one that is built leaves this list, until it is empty.
    std::set<std::string> toCome;
    for (const auto& [name, family] : families)
        if (family.state == "to-come")
            toCome.insert(name);
    EXPECT_EQ(toCome, std::set<std::string>{});
}

TEST(MessageFamilies, GeneratedTableAgreesWithTheCatalogueForEveryId) {
    std::map<unsigned, std::string> familyOfId;
    for (const Row& row : cataloguerows::readCatalogue())
        familyOfId[row.id] = row.family;
    for (unsigned id = 0; id <= 0xFFFF; ++id) {
        auto found = familyOfId.find(id);
        const std::string expected = found == familyOfId.end() ? "none" : found->second;
        ASSERT_EQ(families::familyName(families::familyOf(static_cast<unsigned short>(id))),
                  expected)
            << "id " << id;
    }
}

TEST(MessageFamilies, ServersAndStatesFollowTheFamiliesTable) {
    std::vector<std::string> slots;
    const std::vector<FamilyRow> rows = cataloguerows::readFamilies(&slots);
    ASSERT_EQ(slots.size(), families::slotCount);
    EXPECT_EQ(slots,
              (std::vector<std::string>{"ComponentFactory", "Hsm", "LibManager", "FileManager",
                                        "GraphicPrint", "NanFor", "Printer"}));
    ASSERT_EQ(rows.size() + 2, families::familyCount);
    for (std::size_t n = 0; n < families::familyCount; ++n) {
        const auto family = static_cast<families::Family>(n);
        const std::string name = families::familyName(family);
        const families::Server planned = families::plannedServer(family);
        const families::Server now = families::servedBy(family);
        if (n < 2) {
            EXPECT_EQ(name, n == 0 ? "none" : "unchanged");
            EXPECT_EQ(now.kind, families::ServerKind::nobody);
            continue;
        }
        const FamilyRow& row = rows[n - 2];
        EXPECT_EQ(name, row.name);
        EXPECT_EQ(families::isBuilt(family), row.state == "built") << name;
        if (row.server == "terminal") {
            EXPECT_EQ(planned.kind, families::ServerKind::terminal) << name;
        } else if (row.server == "child") {
            EXPECT_EQ(planned.kind, families::ServerKind::child) << name;
        } else {
            EXPECT_TRUE(planned.kind == families::ServerKind::slot &&
                        slots.at(static_cast<std::size_t>(planned.slot)) == row.server)
                << name;
        }
        // A family to come is answered as made: nobody serves it yet.
        if (row.state == "to-come") {
            EXPECT_EQ(now.kind, families::ServerKind::nobody) << name;
        }
    }
}

// The family table of docs/architecture.md is the one of the tables, class counts included.
TEST(MessageFamilies, ArchitectureDocumentShowsTheSameFamilyTable) {
    std::map<std::string, int> rowsOf;
    for (const Row& row : cataloguerows::readCatalogue())
        ++rowsOf[row.family];
    std::set<std::string> expected;
    for (const FamilyRow& family : cataloguerows::readFamilies())
        expected.insert("| `" + family.name + "` | " + family.server + " | " + family.state +
                        " | " + family.foreign + " | `" + family.hook + "` | " +
                        std::to_string(rowsOf[family.name]) + " |");
    expected.insert("| `unchanged` | terminal | taken without effect | - | - | " +
                    std::to_string(rowsOf["unchanged"]) + " |");
    expected.insert("| `none` | nobody | answered as made | - | - | " + std::to_string(rowsOf["none"]) +
                    " |");

    std::set<std::string> names = {"unchanged", "none"};
    for (const FamilyRow& family : cataloguerows::readFamilies())
        names.insert(family.name);
    std::ifstream doc(ONDREL_SOURCE_DIR "/docs/architecture.md");
    std::set<std::string> found;
    std::string line;
    while (std::getline(doc, line)) {
        if (line.rfind("| `", 0) != 0)
            continue;
        const std::string first = line.substr(3, line.find('`', 3) - 3);
        if (!names.count(first))
            continue; // a row of another table
        EXPECT_TRUE(expected.count(line)) << "docs/architecture.md has a stale row: " << line;
        found.insert(line);
    }
    for (const std::string& row : expected)
        EXPECT_TRUE(found.count(row)) << "docs/architecture.md lacks the row: " << row;
}

} // namespace
