// What the platform layer's POSIX calls share: reading errno as a Win32 error code, and a file
// descriptor closed at the end of its scope.
#pragma once

#include "win/types.h"

#include <unistd.h>

#include <cerrno>

namespace platform::posix {

// The Win32 code of the errors every caller reads alike (no right to the file, no memory);
// `otherwise` (the caller's own code) for all others.
inline DWORD accessError(int error, DWORD otherwise) {
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return otherwise;
    }
}

// The same, and the errors about the file a call names: missing, not a folder, a folder,
// there already, a name too long, not a program.
inline DWORD pathError(int error, DWORD otherwise) {
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOEXEC:
        return ERROR_BAD_FORMAT;
    default:
        return accessError(error, otherwise);
    }
}

// A file descriptor, closed when it goes out of scope (-1: none).
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace platform::posix
