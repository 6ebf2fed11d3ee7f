/*
 * Wraps the RUDez and tFileCompress archive calls for the file handlers. The RUDez wrappers turn
 * every exception into false. The zip wrappers pass on the zip layer's integer results unchanged.
 */
#include "archives.h"

#include "filecompress.h"
#include "list.h"
#include "tvxzip.h"

namespace {

// The handlers' archives always fold names to lower case.
constexpr unsigned char kLowerCase = 1;

} // namespace

bool rudezAddFile(const tString& archive, const tString& password, const tString& file) {
    try {
        tRUDez rudez(archive, password.c_str(), kLowerCase);
        tString prefix;
        tString name(file);
        if (!rudez.ZipAdd(prefix, name, 0, 1))
            return false;
        return rudez.DoCompress() != 0;
    } catch (tAssertException* failure) {
        // A tAssertException arrives as a heap pointer, so it is deleted here. Any other exception
        // also ends in false.
        delete failure;
    } catch (...) {
    }
    return false;
}

bool rudezExtractAll(const tString& archive, const tString& password, const tString& folder,
                     const safeextract::ExtractionOptions& options) {
    try {
        tRUDez rudez(archive, password.c_str(), kLowerCase, options);
        return rudez.Extract(folder) != 0;
    } catch (tAssertException* failure) {
        delete failure;
    } catch (...) {
    }
    return false;
}

int zipCompressFiles(tDiskManLocal* disk, const tString& archive, const tStringList& files,
                     const tString& baseDir, const tString& password) {
    tFileCompress zip(disk);
    // These are copies, because Compress takes non-const pointers while the callers hold const
    // references.
    tStringList names(files);
    tString base(baseDir);
    tString pwd(password);
    return zip.Compress(archive, &names, &base, &pwd);
}

int zipExtractAll(tDiskManLocal* disk, const tString& archive, const tString& folder,
                  const tString& password, const safeextract::ExtractionOptions& options) {
    // Only extraction takes options. Compress and ListFiles build tFileCompress from the disk
    // alone.
    tFileCompress zip(disk, options);
    // A copy, because UnCompress wants a non-const pointer.
    tString pwd(password);
    return zip.UnCompress(archive, folder, &pwd);
}

int zipListFiles(tDiskManLocal* disk, const tString& archive, tStringList& list,
                 const tString& password) {
    tFileCompress zip(disk);
    tString pwd(password);
    return zip.ListFiles(archive, &list, &pwd);
}
