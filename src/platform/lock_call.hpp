// The one system call behind every file and folder lock the launcher takes
// (flock's form: a descriptor and an operation; 0, or -1 with errno set).
// A test puts its own in place to stand for a file system that refuses
// locks, as a home folder over NFS may, where no such file system is at hand.
#pragma once

namespace tarn::platform {

using LockCall = int (*)(int fd, int operation);

// Makes CALL the lock call from now on (nullptr: the system's own) and
// answers the one it replaces.
LockCall replace_lock_call(LockCall call);

}  // namespace tarn::platform
