// The plug-ins one terminal has loaded, under small handle numbers, and the three ways of
// calling their entry point with the buffers each form promises the plug-in. One object per
// terminal: handles mean nothing to another terminal. Used by the agent's worker thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "tlibrary.h"

struct TBinaryBuffer;

class PluginLibraries {
public:
    // What a block-form plug-in may write, and what a text-form one may write for RUN2.
    static constexpr int kBlockRoom = 512000;
    // What a text-form plug-in may write for RUN.
    static constexpr int kTextRoom = 255;

    PluginLibraries();
    // Deletes every library in handle order; each unloads itself.
    ~PluginLibraries();
    PluginLibraries(const PluginLibraries&) = delete;
    PluginLibraries& operator=(const PluginLibraries&) = delete;

    // Loads the plug-in of the client's name (fixPath first): its handle (the last one given
    // out + 1; never one given before), or -1 when the name does not fit or nothing with an
    // entry point loads. Anything raised on the way leaves as a quboclient_exception
    // "Unknow error in ExecInDllOpen(<name>);".
    int open(const std::string& name);
    // Deletes the library of the handle; an unknown handle changes nothing.
    void close(int handle);
    // The library of the handle, or null.
    TExecInDllLibrary* get(int handle) const;
    // Whether no plug-in is loaded (the block room of RUN3 is only memory).
    bool holdsNothing() const { return libraries.empty(); }

    // RUN: the text the plug-in writes (at most 255 characters asked; what it wrote up to the
    // first NUL within the 256 bytes it was given). Empty for an unknown handle.
    std::string runText(int handle, int function, const std::string& input);
    // RUN2: the plug-in's text from 512,001 zero bytes, answered as that text and two zero
    // bytes (at most 512,001 in all); the entry point's result, or -1 (block left empty) for
    // an unknown handle. The input is the request block's bytes, with the reader's zero byte
    // behind them, or null when it is empty.
    int runTextBlock(int handle, int function, const TBinaryBuffer& input, TBinaryBuffer& output);
    // RUN3: the block form over 512,000 zeroed bytes between guard words (tAutoChar's). The
    // length written back gives the answer: 0 or negative an empty block, 1 to 512,000 those
    // bytes, more that many with zeros behind the 512,000 (empty when they cannot be
    // allocated). A guard word the plug-in changed raises tAutoChar's overrun assertion
    // (nothing answered). The entry point's result, or -1 (block left empty) for an unknown
    // handle.
    int runBlock(int handle, int function, const TBinaryBuffer& input, TBinaryBuffer& output);

private:
    class BlockRoom;

    std::map<int, std::unique_ptr<TExecInDllLibrary>> libraries;
    int lastHandle = 0;
    // RUN3's output room, made on the first call and kept for the terminal's next ones.
    std::unique_ptr<BlockRoom> blockRoom;
};
