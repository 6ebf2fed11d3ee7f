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
        std::string name, id, request, reply;
        columns >> name >> id >> request >> reply;
        rows.push_back({name, static_cast<uint16_t>(std::stoul(id, nullptr, 16)),
                        parseFields(request), parseFields(reply)});
    }
    return rows;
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
