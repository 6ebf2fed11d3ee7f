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

inline std::vector<Row> readCatalogue() {
    std::ifstream in(ONDREL_SOURCE_DIR "/agent/lib/messages/catalogue.txt");
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::stringstream columns(line);
        std::string name, id, request, reply, family;
        columns >> name >> id >> request >> reply >> family;
        rows.push_back({name, static_cast<uint16_t>(std::stoul(id, nullptr, 16)),
                        parseFields(request), parseFields(reply), family});
    }
    return rows;
}

// The families of families.txt in file order, and its slots in their order.
inline std::vector<FamilyRow> readFamilies(std::vector<std::string>* slots = nullptr) {
    std::ifstream in(ONDREL_SOURCE_DIR "/agent/lib/messages/families.txt");
    std::vector<FamilyRow> families;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::stringstream columns(line);
        std::string kind;
        columns >> kind;
        if (kind == "slot" && slots) {
            std::string slot;
            columns >> slot;
            slots->push_back(slot);
        } else if (kind == "family") {
            FamilyRow row;
            columns >> row.name >> row.server >> row.state >> row.hook;
            families.push_back(row);
        }
    }
    return families;
}

// The ids that have a log name without a class, with their base names.
inline std::map<uint16_t, std::string> readLogNames() {
    std::ifstream in(ONDREL_SOURCE_DIR "/agent/lib/messages/lognames.txt");
    std::map<uint16_t, std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::stringstream columns(line);
        std::string id, name;
        columns >> id >> name;
        names[static_cast<uint16_t>(std::stoul(id, nullptr, 16))] = name;
    }
    return names;
}

} // namespace cataloguerows
