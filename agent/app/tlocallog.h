// The agent's optional trace file in the temporary directory: one time-stamped line per
// request and reply, the texts the application and the handlers choose to record, and a
// copy of the console output. It rotates itself once it has grown to its maximum size.
//
// The file holds what the user's requests carry, so it is created 0600, never opened
// through a symbolic link, and used only when it is a regular file of this user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// One received request or one sent reply, as a record: the message id names it in the log;
// the component handle and the size say which object and how many bytes.
struct TReceiveMessage {
    unsigned short msgId = 0;
    unsigned short handle = 0;
    std::uint64_t size = 0;
};
struct TSendMessage {
    unsigned short msgId = 0;
    unsigned short handle = 0;
    std::uint64_t size = 0;
};

class TLocalLog {
public:
    // The most one write puts in the file; a longer text is cut, its length said.
    static constexpr std::size_t kLargestWrite = 64 * 1024;

    // Names the file; opens nothing.
    TLocalLog();
    // "Closing Ondrel...\n" and the closing line, while writing is on.
    ~TLocalLog();

    TLocalLog(const TLocalLog&) = delete;
    TLocalLog& operator=(const TLocalLog&) = delete;

    void setMaxLocalLogSize(int bytes);
    // Switching on opens the file (after a size check); switching off keeps it open.
    void useLocalLog(bool on);
    void openFile();
    void closeFile();
    // Moves a file that reached the maximum size to the backup name and starts anew, in a file
    // created exclusively at the name. When the backup cannot be replaced (another user's, or
    // not a regular file), the file is cut to nothing instead and a console line says so; when
    // the name was taken between the move and the new file (another user's file, a link), the
    // log goes on in the moved file, cut to nothing, and a console line says so once. The log
    // never grows past its cap, and a rotation never leaves it off.
    void checkFileSize();

    // Runs seam between a rotation's move of the file and the opening of the new one: where a
    // test lets another user take the name.
    void setBetweenMoveAndReopen(std::function<void()> seam);

    // One text, with or without the time prefix; nothing while writing is off. The bytes are
    // counted: once they pass the maximum size, the file is rotated.
    void writeLocalLog(const char* text, bool withTime);
    // The RCV/SND line of one message; with elapsed set, the time since the last one. The ids
    // come from the client: cut and escaped as any text from outside (logText).
    void writeLocalLog(unsigned short msgId, unsigned short handle, const char* threadId,
                       const char* sessionId, bool received, std::int64_t size, bool elapsed);
    // " RCV (<name>)" or " SND (<name>)" for a record (nothing for null); with elapsed set,
    // the time since the last one.
    void writeLocalLog(const TReceiveMessage* record, bool elapsed);
    void writeLocalLog(const TSendMessage* record, bool elapsed);

    // With elapsed false records the moment in mark; with true formats the elapsed-time
    // line into out (when given).
    void getTime(bool elapsed, std::string* out = nullptr);

    const std::string& getFileName() const;
    std::string getBackupName() const;
    // Whether lines reach the file now (switched on and open).
    bool isWriting() const;
    // Why the last opening left the log off: the file's path and what is wrong with it
    // ("/tmp/ondrel.log belongs to another user"); "" when it opened.
    std::string whyNotWriting() const;

private:
    struct Moment {
        std::time_t seconds = 0;
        unsigned short millis = 0;
    };
    struct TLocalLogState;

    static Moment now();
    static std::string timePrefix(const Moment& at);
    void writeRaw(const std::string& piece);
    void moveAsideWhenFull();
    void rotateWhenFull();
    bool moveToBackup();
    void cutToNothing();
    void goOnInTheFileItHas(const std::string& problem, const std::string& where);
    bool cutHeldOrNamedFile();
    void writeMessageName(const char* direction, unsigned short msgId, bool elapsed);

    std::unique_ptr<TLocalLogState> state;
    std::function<void()> betweenMoveAndReopen;
    Moment mark;
    int maxSize = 0;
    // Lines from the main thread and the worker never interleave; the rotation writes its
    // own lines from inside a write, hence recursive.
    mutable std::recursive_mutex lock;
};
