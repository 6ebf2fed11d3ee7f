// TNanFor: one text file per terminal, read line by line through a cursor on the current
// line: open, read the current line, skip forward, go to the top or to a record, ask the
// record number, the end-of-file state and the number of lines, close.
//
// A record number is the byte offset at which a line begins, plus 1; going to a record
// number that RECNO answered returns to the same line. A line is at most 1,023 bytes: a
// longer one arrives in pieces, each of which counts as a line. The line's bytes travel as
// they are, except that a UTF-8 byte-order mark at the very start of the file is dropped.
//
// The hook has a disk manager of its own (its handles are not the file messages' handles),
// so a relative name is resolved against the process's working directory. Used by the
// agent's worker thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "family_nanfor.h"
#include "slot_NanFor.h"
#include "stringz.h"

class tDiskManLocal;

class TNanFor : public families::NanForSlot {
public:
    explicit TNanFor(TMessageHook* terminal);
    // Closes the open file.
    ~TNanFor() override;

    int exec(MESSAGE_VX_NANFORCLOSE* message);
    int exec(MESSAGE_VX_NANFOREOF* message);
    int exec(MESSAGE_VX_NANFORGOTO* message);
    int exec(MESSAGE_VX_NANFORGOTOP* message);
    int exec(MESSAGE_VX_NANFORLASTREC* message);
    int exec(MESSAGE_VX_NANFOROPEN* message);
    int exec(MESSAGE_VX_NANFORREADLN* message);
    int exec(MESSAGE_VX_NANFORRECNO* message);
    int exec(MESSAGE_VX_NANFORSKIP* message);
    int exec(MESSAGE_VX_NANFORGOTO64* message);
    int exec(MESSAGE_VX_NANFORRECNO64* message);

    // Reads the line at the file's position into the current line (up to 1,023 bytes, less
    // its line end) and moves the file past it; at the end of the file the current line
    // becomes empty and the end-of-file flag is set.
    void ReadCurrentLine();
    // Notes a byte-order mark at the start of the current line and drops it.
    void CheckCharSet();
    // Drops the byte-order mark from the current line when it is the file's first line.
    void RemoveCharSetHeader();
    // The first line becomes the current line.
    int FT_FGoTop();
    // The line at record number n (byte offset n - 1) becomes the current line.
    int FT_FGoto(int64_t n);

    // No text file is open (the cursor's place means nothing without one).
    bool holdsNothing() const override { return !isOpen(); }

private:
    bool isOpen() const { return handle >= 1; }

    int handle = 0; // 0: no file; -1: the last open failed
    int64_t position = 0;
    bool endOfFile = false;
    int byteOrderMark = 0;
    tString currentLine;
    std::unique_ptr<tDiskManLocal> diskManager;
};
