// TArchiveHook: the archive messages of the file family's slot: zip archives by name
// (ZZIP, ZUNZIP, ZLIST and their forms with a lower-case flag) and RUDez archives (ZIPFILE,
// UNZIPFILE). Each handler normalises the message's names (adjustFileName) and makes one call
// of the archive layer (archives.h in lib_gzip), which holds every piece of the machinery.
//
// One per terminal, owned by the terminal's TFileManagerHook, whose slot serves the family
// (families.txt). Used by the agent's worker thread only; compression and extraction run to
// completion on it (architecture: worker policy).
#pragma once

#include <string>

#include "family_archive.h"

class tDiskManLocal;
class tStringList;

class TArchiveHook : public families::archive::Routing {
public:
    // The disk manager is the terminal's; the zip layer is handed it and keeps it unused.
    explicit TArchiveHook(tDiskManLocal* diskManager);

    int exec(MESSAGE_VX_ZZIP* message);
    int exec(MESSAGE_VX_ZUNZIP* message);
    int exec(MESSAGE_VX_ZLIST* message);
    int exec(MESSAGE_VX_ZZIP2* message);
    int exec(MESSAGE_VX_ZUNZIP2* message);
    int exec(MESSAGE_VX_ZLIST2* message);
    int exec(MESSAGE_VX_ZIPFILE* message);
    int exec(MESSAGE_VX_UNZIPFILE* message);

    // The zip archives, names normalised with lower as the lower-case flag: 0 on success, a
    // negative code otherwise (the zip layer's). An empty password means none.
    int fzip(const tStringList& files, const std::string& outputFile, const std::string& baseDir,
             const std::string& password, unsigned char lower);
    int funzip(const std::string& archive, const std::string& outputPath,
               const std::string& password, unsigned char lower);
    int flistzip(const std::string& archive, tStringList& list, const std::string& password,
                 unsigned char lower);

private:
    tDiskManLocal* diskManager;
};
