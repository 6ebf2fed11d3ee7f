// Shared libraries loaded into the agent at run time: the plug-ins that the web application
// names (TExecInDllLibrary, kept by the terminal's plug-in manager) and the serial-support
// library (TCommPortDriver). A loaded library runs in the agent's process on the worker
// thread: whatever it does, the agent does. Used by the agent's worker thread only.
#pragma once

#include <string>

class TLibrary {
public:
    // path as given; nothing is loaded yet. With privateCopy the file is copied at once
    // (createCopy) and the copy is what load opens.
    TLibrary(const char* path, bool privateCopy);
    // Unloads; deletes the private copy when there is one.
    virtual ~TLibrary();
    TLibrary(const TLibrary&) = delete;
    TLibrary& operator=(const TLibrary&) = delete;

    // Loads path with every symbol bound at once (RTLD_NOW). A name with a "/" is path itself;
    // a bare name is searched in the folders of LD_LIBRARY_PATH, then the system's library
    // folders; after either, the executable's folder followed by path. The first of these
    // where a file is decides. It is loaded only when it is a regular file of the user or
    // root that group and others cannot write, in a folder others cannot write (unless the
    // folder is sticky and the file the user's), and its descriptor leaves the reserve free
    // (descriptors.h); the check is made on the opened file and the loader loads that same
    // file, through its descriptor, under a name it knows for no other library. A file the
    // loader already holds is shared. What the loader hands back is kept only when it is the
    // file checked. A refused file gives one console and log line saying why.
    virtual bool load();
    // The address of the exported symbol name; null when it is missing or nothing is loaded.
    void* resolve(const char* name) const;
    // Closes the loader's handle, if any.
    void unload();
    // Copies the file at path into a new private file of the temporary folder (created
    // exclusively, mode 0600), which becomes path. False, and nothing changed, when the file
    // cannot be read or the copy not made.
    bool createCopy();

    bool isLoaded() const { return handle != nullptr; }
    const std::string& getPath() const { return path; }
    const std::string& getCopyPath() const { return copyPath; }
    bool hasPrivateCopy() const { return privateCopy; }

private:
    void* handle = nullptr;
    std::string path;
    bool privateCopy = false;
    std::string copyPath;
};

// A plug-in: its one entry point, ExecInClientDLL (else EXECINCLIENTDLL), called in the text
// form or the block form as the message says; the plug-in is not told which.
class TExecInDllLibrary : public TLibrary {
public:
    TExecInDllLibrary(const char* path, bool privateCopy);

    // TLibrary::load, then the entry point; a library with neither symbol is unloaded again.
    bool load() override;

    // Text form: input a NUL-terminated text (or null), output room for outputSize + 1 bytes.
    void exec1(int function, char* input, char* output, int outputSize);
    int exec2(int function, char* input, char* output, int outputSize);
    // Block form: on entry *outputLength is the room of output, on return the bytes written.
    int exec3(int function, void* input, int inputLength, void* output, int* outputLength);

private:
    void* entry = nullptr;
};

// Normalises a plug-in name that the web application sends, in place: back-slashes become
// "/", a drive ("C:") is dropped, and when that file cannot be opened for reading, the same
// name with "lib" before its base name is taken if that one opens. False, the name left as it
// was, when a part does not fit the room the name is cut into: an extension of 256 bytes or
// more, a folder or base name of 32,768 bytes or more.
bool fixPath(std::string& path);
