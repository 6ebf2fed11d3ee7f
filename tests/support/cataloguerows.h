// Reads catalogue.txt and lognames.txt for the tests, so that what the tests expect of every
// class follows from the committed table and not from the generated code.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace cataloguerows {

struct Field {
    std::string name;
    std::string kind;
};

struct Row {
    std::string name;
    uint16_t id = 0;
    std::vector<Field> request;
    std::vector<Field> reply;
    std::string family;
};

// A row of families.txt: a family of handlers and who serves it.
struct FamilyRow {
    std::string name;
    std::string server;
    std::string state;
    std::string foreign; // the answer to an id that is not the hook's
    std::string hook;
};

inline std::vector<Field> parseFields(const std::string& text) {
    std::vector<Field> fields;
    if (text == "-")
        return fields;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        size_t colon = item.find(':');
        fields.push_back({item.substr(0, colon), item.substr(colon + 1)});
    }
    return fields;
}

// Calls row with the columns of each line of a table file of this folder, blank lines and
// comments left out.
template <class Row> void forEachRow(const char* file, Row&& row) {
    std::ifstream in(std::string(ONDREL_SOURCE_DIR "/agent/lib/messages/") + file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::stringstream columns(line);
        row(columns);
    }
}

inline std::vector<Row> readCatalogue() {
    std::vector<Row> rows;
    forEachRow("catalogue.txt", [&rows](std::stringstream& columns) {
        std::string name, id, request, reply, family;
        columns >> name >> id >> request >> reply >> family;
        rows.push_back({name, static_cast<uint16_t>(std::stoul(id, nullptr, 16)),
                        parseFields(request), parseFields(reply), family});
    });
    return rows;
}

// The families of families.txt in file order, and its slots in their order.
inline std::vector<FamilyRow> readFamilies(std::vector<std::string>* slots = nullptr) {
    std::vector<FamilyRow> families;
    forEachRow("families.txt", [&](std::stringstream& columns) {
        std::string kind;
        columns >> kind;
        if (kind == "slot" && slots) {
            std::string slot;
            columns >> slot;
            slots->push_back(slot);
        } else if (kind == "family") {
            FamilyRow row;
            columns >> row.name >> row.server >> row.state >> row.foreign >> row.hook;
            families.push_back(row);
        }
    });
    return families;
}

// The ids that have a log name without a class, with their base names.
inline std::map<uint16_t, std::string> readLogNames() {
    std::map<uint16_t, std::string> names;
    forEachRow("lognames.txt", [&names](std::stringstream& columns) {
        std::string id, name;
        columns >> id >> name;
        names[static_cast<uint16_t>(std::stoul(id, nullptr, 16))] = name;
    });
    return names;
}

} // namespace cataloguerows
