/*
 * Dispatches the web application's numbered method calls to their handlers over tVariantList
 * parameters and results. Parameters are read through textParam, and each result value is appended
 * as a new 'C' or 'N' variant. Both directory listings go through the local file layer and append
 * three values per entry.
 */
#include "methodcalls.h"

#include <cstdint>
#include <string>
#include <vector>

#include "diskman.h"
#include "tvariant.h"
#include "utils/base64.h"
#include "utils/fs.h"
#include "utils/path.h"
#include "vxdatetext.h"

namespace methodcalls {

namespace {

// Empty for a null slot or a variant that is not 'C'; going through c_str cuts the text at its
// first NUL.
std::string textParam(const tVariantList& params, int index) {
    const tVariant* param = params[index];
    if (param == nullptr || param->GetType() != 'C')
        return std::string();
    return param->AsString().c_str();
}

// Each value is a new variant handed to result through Add.
void addText(tVariantList& result, const char* text) {
    auto* value = new tVariant;
    value->ValueType('C');
    value->AsString() = text;
    result.Add(value);
}

void addNumber(tVariantList& result, double number) {
    auto* value = new tVariant;
    value->ValueType('N');
    value->AsNumber() = number;
    result.Add(value);
}

// Lists the entries of the mask with the file layer (no sorting).
void listEntries(const std::string& mask, const char* letters, unsigned char foldCase,
                 tFileList& entries) {
    tDiskManLocal manager;
    manager.GetDirListEx(mask.c_str(), letters, entries, foldCase, 0);
}

} // namespace

void methodCall(int methodId, const tVariantList& params) {
    if (methodId == kSaveAsBmp)
        saveAsBmp(params);
}

void methodCall2(int methodId, const tVariantList& params, tVariantList& result) {
    switch (methodId) {
    case kXmlViewerSet:
        loadXMLFile(params, result);
        break;
    case kRequestRemoteDir:
    case kRequestRemoteDir2:
        retrieveDir(params, result);
        break;
    case kRequestRemoteFiles:
    case kRequestRemoteFiles2:
        retrieveFiles(params, result);
        break;
    case kListDrives:
        fixedDriveList(result);
        break;
    default:
        break;
    }
}

void saveAsBmp(const tVariantList& params) {
    if (params.GetCount() < 2)
        return;
    const std::string path = textParam(params, 0);
    const std::vector<unsigned char> bytes = utils::base64::decode(textParam(params, 1));
    utils::fs::mkdir_p(utils::path::dirname(path));
    utils::fs::writeFile(path, bytes);
}

void loadXMLFile(const tVariantList& params, tVariantList& result) {
    if (params.GetCount() < 1)
        return;
    tDiskManLocal manager;
    // A handle below 1 means the open failed; the reply still carries exactly one (empty) text.
    const int handle = manager.FileOpen(textParam(params, 0).c_str(), 0, VXLD_DEFAULT, nullptr, 1);
    if (handle < 1) {
        addText(result, "");
        return;
    }
    // The whole file becomes one text of the reply: a size that no text can hold, or none
    // known, allocates nothing.
    const int64_t size = manager.FileSize64(handle);
    std::string text;
    // The buffer is one byte larger than the file and zero-filled, so the text always ends in a
    // NUL; a short read leaves the text empty.
    if (size >= 0 && size < static_cast<int64_t>(glbMaxStringSize) - 1) {
        std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
        if (manager.FileRead(handle, buffer.data(), static_cast<int>(size)) == size)
            text = buffer.data(); // up to the first NUL
    }
    // Closed on every path after a successful open, whether or not the read worked.
    manager.FileClose(handle);
    addText(result, text.c_str());
}

void retrieveDir(const tVariantList& params, tVariantList& result) {
    if (params.GetCount() < 8)
        return;
    // Folders ("D") are always asked for; "H" and "S" in params 1 and 3 give "DHS".
    std::string letters = "D";
    if (textParam(params, 1) == "H")
        letters += "H";
    if (textParam(params, 3) == "S")
        letters += "S";
    tFileList entries;
    // The mask is param 5 followed by param 7, and foldCase is 1 here, unlike the plain-file
    // listing.
    listEntries(textParam(params, 5) + textParam(params, 7), letters.c_str(), 1, entries);
    for (int i = 0; i < entries.GetCount(); ++i) {
        const tFileInfo& entry = *entries[i];
        const std::string name = entry.getName().c_str();
        // The listing can also hold plain files and the dot entries; only real folders are
        // answered.
        if (!entry.isDirectory() || name == "." || name == "..")
            continue;
        addText(result, name.c_str());
        addNumber(result, static_cast<unsigned int>(entry.getSize()));
        // The time is cut to its low 32 bits and read as signed, so a value with bit 31 set
        // becomes negative.
        addNumber(result, static_cast<int32_t>(static_cast<uint32_t>(entry.getTime())));
    }
}

void retrieveFiles(const tVariantList& params, tVariantList& result) {
    if (params.GetCount() < 4)
        return;
    tFileList entries;
    // No attribute letters and foldCase 0; the mask is param 1 followed by param 3.
    listEntries(textParam(params, 1) + textParam(params, 3), "", 0, entries);
    for (int i = 0; i < entries.GetCount(); ++i) {
        const tFileInfo& entry = *entries[i];
        addText(result, entry.getName().c_str());
        addNumber(result, static_cast<unsigned int>(entry.getSize()));
        long time = static_cast<long>(entry.getTime());
        tString stamp;
        // fileTimeToZenol turns the file time into the stamp text sent as the third value.
        fileTimeToZenol(&time, stamp);
        addText(result, stamp.c_str());
    }
}

// The same three texts on every call, whatever disks exist.
void fixedDriveList(tVariantList& result) {
    addText(result, "");
    addText(result, "[LOCAL]");
    addText(result, "3");
}

} // namespace methodcalls
