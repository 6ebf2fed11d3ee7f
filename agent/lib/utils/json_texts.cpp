/*
 * Turns JSON text into plain string containers: a list of member texts, or a map from member name
 * to text. Both parse within the text's length, report a failed parse through vxprintf and give an
 * empty result, and delete the parsed tree before returning.
 */
#include "json_texts.h"

#include <cjson/cJSON.h>

#include "logtext.h"
#include "utils/string.h"
#include "vxbase.h"

namespace utils::string {

namespace {

// The parsed text, or null after the "Error on parse" report. The error position comes
// from this call's own end pointer, never from the library's process-wide error state.
cJSON* parseOrReport(const std::string& text) {
    const char* end = nullptr;
    cJSON* root = cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, 0);
    if (root == nullptr) {
        // end can be null, giving offset 0. The clamp keeps text.c_str() + offset inside the text.
        size_t offset = end ? static_cast<size_t>(end - text.data()) : 0;
        if (offset > text.size())
            offset = text.size();
        vxprintf("Error on parse: '%s'\n\n%s\n\n", logText(text.c_str() + offset).c_str(),
                 logText(text.c_str()).c_str());
    }
    return root;
}

// Numbers use double_to_string. Nested arrays and objects, and strings without a value, give "".
std::string memberText(const cJSON* item) {
    if (cJSON_IsFalse(item))
        return "false";
    if (cJSON_IsTrue(item))
        return "true";
    if (cJSON_IsNull(item))
        return "null";
    if (cJSON_IsNumber(item))
        return double_to_string(item->valuedouble);
    if (cJSON_IsString(item) && item->valuestring)
        return item->valuestring;
    return std::string();
}

} // namespace

std::vector<std::string> parse_stringlist(std::string text) {
    std::vector<std::string> list;
    cJSON* root = parseOrReport(text);
    if (root == nullptr)
        return list;
    // A scalar root gives an empty list. For an object, member names are dropped and only the
    // values are kept.
    if (cJSON_IsArray(root) || cJSON_IsObject(root))
        for (const cJSON* item = root->child; item; item = item->next)
            list.push_back(memberText(item));
    cJSON_Delete(root);
    return list;
}

std::map<std::string, std::string> tvariant_to_map(std::string text) {
    std::map<std::string, std::string> map;
    // Adds missing braces, so "\"a\":1" becomes "{\"a\":1}". An empty text is left as it is.
    if (!text.empty()) {
        if (text.front() != '{')
            text = "{" + text;
        if (text.back() != '}')
            text += '}';
    }
    cJSON* root = parseOrReport(text);
    if (root == nullptr)
        return map;
    if (cJSON_IsObject(root))
        for (const cJSON* item = root->child; item; item = item->next)
            if (item->string)
                map[item->string] = memberText(item);
    cJSON_Delete(root);
    return map;
}

} // namespace utils::string
