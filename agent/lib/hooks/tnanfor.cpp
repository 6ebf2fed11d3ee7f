#include "tnanfor.h"

#include <cstring>
#include <string>

#include "diskman.h"
#include "messages_nanfor.h"
#include "utils/path.h"
#include "vxbase.h"

namespace {

// The line reader's buffer: lines of up to 1,023 bytes and the NUL the reader adds.
constexpr int kLineBuffer = 1024;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// Record number and byte offset differ by one. The number comes from the wire and may be any
// 64-bit value: the step wraps at the ends of the range instead of overflowing, so that a
// record number always comes back as it was given.
int64_t offsetOf(int64_t record) {
    return static_cast<int64_t>(static_cast<uint64_t>(record) - 1);
}

int64_t recordOf(int64_t offset) {
    return static_cast<int64_t>(static_cast<uint64_t>(offset) + 1);
}

} // namespace

TNanFor::TNanFor(TMessageHook* terminal)
    : families::NanForSlot(terminal), diskManager(std::make_unique<tDiskManLocal>("", "")) {}

TNanFor::~TNanFor() = default;

void TNanFor::ReadCurrentLine() {
    if (!isOpen())
        return;
    char buffer[kLineBuffer];
    int64_t read = 0;
    try {
        read = diskManager->FileReadLine64(handle, buffer, kLineBuffer);
    } catch (tAssertException* e) {
        // A read error counts as the end of the file.
        delete e;
        read = 0;
    }
    if (read <= 0) {
        endOfFile = true;
        currentLine = "";
        return;
    }
    // The reader ended the line with a NUL in place of its line end.
    currentLine = buffer;
    endOfFile = false;
}

void TNanFor::CheckCharSet() {
    if (currentLine.Length() >= 3 && std::memcmp(currentLine.c_str(), kByteOrderMark, 3) == 0) {
        byteOrderMark = 1;
        RemoveCharSetHeader();
    }
}

void TNanFor::RemoveCharSetHeader() {
    if (byteOrderMark == 1 && currentLine.Length() >= 3 && position == 0 &&
        std::memcmp(currentLine.c_str(), kByteOrderMark, 3) == 0)
        currentLine.Remove(0, 3);
}

int TNanFor::FT_FGoTop() {
    if (!isOpen())
        return 0;
    diskManager->FileSeek64(handle, 0, VXSEEK_SET);
    position = 0;
    ReadCurrentLine();
    RemoveCharSetHeader();
    return 1;
}

int TNanFor::FT_FGoto(int64_t n) {
    if (!isOpen())
        return 0;
    // A position before the start is refused by the system and the file stays; the record
    // number still becomes n, as clients have always seen it.
    position = offsetOf(n);
    diskManager->FileSeek64(handle, position, VXSEEK_SET);
    ReadCurrentLine();
    RemoveCharSetHeader();
    return 1;
}

int TNanFor::exec(MESSAGE_VX_NANFORCLOSE*) {
    if (isOpen()) {
        diskManager->FileClose(handle);
        handle = 0;
    }
    return 1;
}

int TNanFor::exec(MESSAGE_VX_NANFOREOF* message) {
    message->lEof = endOfFile;
    return 1;
}

int TNanFor::exec(MESSAGE_VX_NANFORGOTO* message) {
    FT_FGoto(static_cast<int64_t>(message->nGoto));
    return 1;
}

int TNanFor::exec(MESSAGE_VX_NANFORGOTO64* message) {
    FT_FGoto(message->nGoto64);
    return 1;
}

int TNanFor::exec(MESSAGE_VX_NANFORGOTOP*) {
    FT_FGoTop();
    return 1;
}

int TNanFor::exec(MESSAGE_VX_NANFORLASTREC* message) {
    if (!isOpen())
        return 0;
    const int64_t saved = diskManager->FilePos64(handle);
    diskManager->FileSeek64(handle, 0, VXSEEK_SET);
    int count = 0;
    char buffer[kLineBuffer];
    while (diskManager->FileReadLine64(handle, buffer, kLineBuffer) > 0)
        ++count;
    diskManager->FileSeek64(handle, saved, VXSEEK_SET);
    message->nLastRec = count;
    return 1;
}

int TNanFor::exec(MESSAGE_VX_NANFOROPEN* message) {
    const std::string name = utils::path::adjustFileName(message->cFile.c_str(), true);
    if (handle != 0)
        diskManager->FileClose(handle);
    byteOrderMark = 0;
    handle = diskManager->FileOpen(name.c_str(), VXOPEN_REGULAR, VXLD_DEFAULT, nullptr, 1, 0);
    if (isOpen()) {
        FT_FGoTop();
        RemoveCharSetHeader();
        CheckCharSet();
    }
    return 1;
}

int TNanFor::exec(MESSAGE_VX_NANFORREADLN* message) {
    if (!isOpen())
        return 0;
    message->cLine = currentLine;
    return 1;
}

int TNanFor::exec(MESSAGE_VX_NANFORRECNO* message) {
    message->nRecno = static_cast<vxint>(recordOf(position));
    return 1;
}

int TNanFor::exec(MESSAGE_VX_NANFORRECNO64* message) {
    message->nRecno64 = recordOf(position);
    return 1;
}

int TNanFor::exec(MESSAGE_VX_NANFORSKIP* message) {
    if (!isOpen() || message->nSkip <= 0)
        return 0;
    for (int i = 0; i < message->nSkip && !endOfFile; ++i) {
        position = diskManager->FilePos64(handle);
        ReadCurrentLine();
    }
    return 1;
}
