// The hook tree of one session and thread. A hook is addressed by the component
// handle of a message: the terminal and its fixed handlers carry handle 1, the
// hooks the client creates at run time hang below the terminal under handles of
// the client's choice. Only the agent's worker thread touches a tree, so nothing
// here locks.
#pragma once

#include <cstddef>
#include <map>

class ReceiveMessageBase;

class TMessageHook {
public:
    // Registers the new hook with its parent (unless the handle is 1).
    TMessageHook(unsigned short handle, TMessageHook* parent);
    // Destroys the children in ascending handle order, then leaves the parent.
    virtual ~TMessageHook();

    TMessageHook(const TMessageHook&) = delete;
    TMessageHook& operator=(const TMessageHook&) = delete;

    // Executes one message; the base takes nothing (families::notTaken, 0). What a hook's
    // exec answers is said with TTerminalSubHook::exec: the message loop ignores it.
    virtual int exec(ReceiveMessageBase* message);
    // The hook that carries the handle: this one, a cached one or a registered child.
    virtual TMessageHook* findMessageHook(unsigned short handle);
    // Depth-first search of the child maps, ascending handles at each level.
    virtual TMessageHook* findRegisteredChildHook(unsigned short handle);
    // The hook's picture for the client. No hook of the agent has one: the base answers 0 and
    // nothing calls it (kept: the interface stays whole for a hook that gives one).
    virtual int loadImage();

    // Enters a child under its handle. A child already registered under that
    // handle is destroyed: the map owns it and nothing else could free it.
    void registerChildHook(TMessageHook* hook);
    // Removes the child's entry (only when the entry is that child) and forgets
    // it in every cache from here up to the root.
    void unRegiterChildHook(TMessageHook* hook);
    void setLastCreatedHook(TMessageHook* hook);

    unsigned short getComponentHandle() const { return componentHandle; }
    TMessageHook* getParent() const { return parent; }
    std::size_t childCount() const { return children.size(); }

protected:
    unsigned short componentHandle;
    TMessageHook* parent;
    std::map<unsigned short, TMessageHook*> children; // owned
    TMessageHook* lastFound = nullptr;
    TMessageHook* lastCreated = nullptr;

private:
    void forgetCached(TMessageHook* hook);
};
