#include "tmessagehook.h"

// Handle 1 is the terminal and its fixed handlers, reached by the dispatcher
// directly; it never enters a child map.
static constexpr unsigned short terminalHandle = 1;

TMessageHook::TMessageHook(unsigned short handle, TMessageHook* parentHook)
    : componentHandle(handle), parent(parentHook) {
    if (parent)
        parent->registerChildHook(this);
}

TMessageHook::~TMessageHook() {
    if (!children.empty()) {
        // Each child's destructor unregisters it from this map, so walk a copy.
        std::map<unsigned short, TMessageHook*> doomed = children;
        for (auto& entry : doomed)
            delete entry.second;
        children.clear();
    }
    if (parent)
        parent->unRegiterChildHook(this);
}

int TMessageHook::exec(ReceiveMessageBase*) {
    return 0;
}

int TMessageHook::loadImage() {
    return 0;
}

void TMessageHook::registerChildHook(TMessageHook* hook) {
    if (!hook || hook->componentHandle == terminalHandle)
        return;
    auto it = children.find(hook->componentHandle);
    if (it == children.end()) {
        children.emplace(hook->componentHandle, hook);
        return;
    }
    TMessageHook* replaced = it->second;
    if (replaced == hook)
        return;
    it->second = hook;
    // The map was the replaced hook's only owner; its destructor finds the entry
    // taken by the new hook and leaves it alone.
    forgetCached(replaced);
    delete replaced;
}

void TMessageHook::unRegiterChildHook(TMessageHook* hook) {
    if (children.empty() || !hook || hook->componentHandle == terminalHandle)
        return;
    auto it = children.find(hook->componentHandle);
    if (it != children.end() && it->second == hook)
        children.erase(it);
    forgetCached(hook);
}

void TMessageHook::forgetCached(TMessageHook* hook) {
    // Every ancestor may cache a hook of its subtree; none may keep a freed one.
    for (TMessageHook* h = this; h; h = h->parent) {
        if (h->lastFound == hook)
            h->lastFound = nullptr;
        if (h->lastCreated == hook)
            h->lastCreated = nullptr;
    }
}

void TMessageHook::setLastCreatedHook(TMessageHook* hook) {
    lastCreated = hook;
}

TMessageHook* TMessageHook::findMessageHook(unsigned short handle) {
    if (handle == 0)
        return nullptr;
    if (handle == componentHandle)
        return this;
    if (lastFound && lastFound->componentHandle == handle)
        return lastFound;
    if (lastCreated && lastCreated->componentHandle == handle)
        return lastCreated;
    TMessageHook* found = findRegisteredChildHook(handle);
    if (found)
        lastFound = found;
    return found;
}

TMessageHook* TMessageHook::findRegisteredChildHook(unsigned short handle) {
    if (children.empty())
        return nullptr;
    auto it = children.find(handle);
    if (it != children.end())
        return it->second;
    for (auto& entry : children) {
        if (TMessageHook* found = entry.second->findRegisteredChildHook(handle))
            return found;
    }
    return nullptr;
}
