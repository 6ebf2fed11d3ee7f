// The archive calls of the file messages, one per handler. Names arrive normalised by the
// handler (back-slashes, drive prefix, case); nothing here throws.
//
//   ZIPFILE            bRet = rudezAddFile(archive, password, file)
//   UNZIPFILE          bRet = rudezExtractAll(archive, password, folder)
//   ZZIP, ZZIP2        iErr = zipCompressFiles(disk, archive, files, baseDir, password)
//   ZUNZIP, ZUNZIP2    iErr = zipExtractAll(disk, archive, folder, password)
//   ZLIST, ZLIST2      iErr = zipListFiles(disk, archive, list, password)
#pragma once

#include "safeextract.h"
#include "stringz.h"

class tDiskManLocal;
class tStringList;

// Adds one file to a RUDez archive (made when missing), stored under its base name, and
// writes the archive. Lower-casing is on, as the handlers always ask. True when written;
// false when the file was refused, the archive refused or anything failed (the archive is
// then as it was).
bool rudezAddFile(const tString& archive, const tString& password, const tString& file);
// Extracts every entry of a RUDez archive below the folder (lower-casing on): true when all
// were written; false at the first failure. The handlers keep the default options; tests
// hand theirs to the extraction here.
bool rudezExtractAll(const tString& archive, const tString& password, const tString& folder,
                     const safeextract::ExtractionOptions& options = {});

// tFileCompress over the handler's file-system proxy (kept, not used); an empty password
// means none. The zip layer's integer results unchanged.
int zipCompressFiles(tDiskManLocal* disk, const tString& archive, const tStringList& files,
                     const tString& baseDir, const tString& password);
int zipExtractAll(tDiskManLocal* disk, const tString& archive, const tString& folder,
                  const tString& password, const safeextract::ExtractionOptions& options = {});
int zipListFiles(tDiskManLocal* disk, const tString& archive, tStringList& list,
                 const tString& password);
