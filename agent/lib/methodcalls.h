// The numbered method calls of the web application (METHODCALL and METHODCALL2): save a
// Base64 image to a file, load a text file for the XML viewer, list the folders or the files
// of a directory, answer the fixed drive list. Parameters are variants read as texts; a
// parameter that is not a text counts as the empty text. A call with fewer parameters than
// its method reads does nothing.
#pragma once

class tVariantList;

namespace methodcalls {

// Method numbers (message ids of the client's catalogue).
constexpr int kSaveAsBmp = 33398;
constexpr int kXmlViewerSet = 1133;
constexpr int kRequestRemoteDir = 32951;
constexpr int kRequestRemoteDir2 = 41510;
constexpr int kRequestRemoteFiles = 32952;
constexpr int kRequestRemoteFiles2 = 41511;
constexpr int kListDrives = 33911;

// METHODCALL: kSaveAsBmp saves the image; any other number does nothing.
void methodCall(int methodId, const tVariantList& params);
// METHODCALL2: the method of the number appends its results; any other number leaves
// result as it is.
void methodCall2(int methodId, const tVariantList& params, tVariantList& result);

// 0 the target path, 1 the Base64 text: the decoded bytes replace the file, in its folder
// made with every missing parent. Whether that worked is not reported.
void saveAsBmp(const tVariantList& params);
// 0 the file name (normalised and folded to lower case by the file layer): one text, the
// file's bytes up to the first NUL; the empty text when the file cannot be opened or read
// whole, or its size is unknown or more than one reply text holds (nothing is allocated
// then).
void loadXMLFile(const tVariantList& params, tVariantList& result);
// 1 "H" admits hidden entries, 3 "S" system entries, 5 the mask, 7 a suffix of the mask:
// name (text), size (number) and modification time (the low 32 bits as a signed number) of
// every folder but "." and "..", in the listing's order.
void retrieveDir(const tVariantList& params, tVariantList& result);
// 1 the mask, 3 a suffix of it: name, size and local modification time text
// ("YYYYMMDD hh:mm:ss") of every plain file, in the listing's order.
void retrieveFiles(const tVariantList& params, tVariantList& result);
// "", "[LOCAL]" and "3".
void fixedDriveList(tVariantList& result);

} // namespace methodcalls
