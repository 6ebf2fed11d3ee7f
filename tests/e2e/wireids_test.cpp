// The one list of ids the end-to-end tests send (wireids.h) against the catalogue: every
// name is a class of catalogue.txt and carries that class's id, and no name or id is listed
// twice.
#include "cataloguerows.h"
#include "wireids.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

TEST(WireIds, EachIsItsClasssIdInTheCatalogue) {
    std::map<std::string, std::uint16_t> idOf;
    for (const cataloguerows::Row& row : cataloguerows::readCatalogue())
        idOf[row.name] = row.id;
    std::set<std::string_view> names;
    std::set<std::uint16_t> ids;
    for (const WireIdRow& row : wireIdRows) {
        const std::string name = "MESSAGE_VX_" + std::string(row.name);
        ASSERT_TRUE(idOf.count(name)) << name << " is no class of the catalogue";
        EXPECT_EQ(idOf[name], row.id) << name;
        EXPECT_TRUE(names.insert(row.name).second) << row.name << " is listed twice";
        EXPECT_TRUE(ids.insert(row.id).second) << row.name << ": its id is listed twice";
    }
    EXPECT_EQ(names.size(), std::size(wireIdRows));
}

} // namespace
