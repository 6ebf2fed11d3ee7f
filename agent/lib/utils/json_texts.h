// JSON arrays and objects read back into texts, one per member. They sit beside the JSON
// codec because they parse with cJSON; the utility library stays free of it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace utils::string {

// One text per member of the JSON array or object: "false", "true", "null", double_to_string
// of a number, the string itself, "" for an array or object. A scalar root has no members.
// Text that is not JSON prints "Error on parse" through vxprintf and gives an empty list.
std::vector<std::string> parse_stringlist(std::string text);
// Each member of the JSON object to its text (the forms of parse_stringlist); a later member
// of the same name wins. A text not enclosed in braces gets them first, so "a": 1 is read as
// {"a": 1}. Text that is not JSON (the empty text too) prints "Error on parse" and gives an
// empty map.
std::map<std::string, std::string> tvariant_to_map(std::string text);

} // namespace utils::string
