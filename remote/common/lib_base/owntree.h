// Folders of the effective user, made, checked and removed without following a link: the
// private folders that live in a shared temporary directory, where any other user may have
// made or linked the name first.
//
// DelTree (diskmanlocal.h) deletes each file through the file layer's delete protocol, which
// opens the file read-write, so a tree holding read-only files cannot be removed by its own
// user; these calls open no file at all.
#pragma once

namespace owntree {

// How many folder levels below the top removeOwnTree enters; deeper ones stay.
constexpr int kMaxDepth = 64;

// True when the path names a folder, not a link, owned by the effective user.
bool isOwnFolder(const char* path);

// Makes the folder (mode 0700) unless the name exists. Then it must be a folder, not a link,
// owned by the effective user; a wider mode is tightened to 0700. An open descriptor of it
// (read-only, close-on-exec), or -1 when the name is not such a folder (errno tells why).
int openPrivateFolder(const char* path);

// Removes the folder and everything below it when it is a folder of the effective user, not a
// link. Every entry is taken by its descriptor-relative name (openat, fstatat, unlinkat), so
// no link is followed, not even one swapped in while the walk runs, and no file is opened.
// Only the user's own folders are entered; one that lacks the owner's write permission gets
// it first. An entry that cannot be removed stays and the walk goes on with the others;
// folders deeper than maxDepth levels below the top are not entered. True when the folder is
// gone.
bool removeOwnTree(const char* path, int maxDepth = kMaxDepth);

} // namespace owntree
