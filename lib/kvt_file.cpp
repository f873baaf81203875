/*
 * Copies, moves, measures, appends to and rewrites files through system calls and reports the
 * outcome as a small integer. Raw reads and writes pass through two helpers that retry after an
 * interruption. Owners close the descriptors on early returns, while the writing functions close
 * explicitly at the end so that a late write error still changes the result. Removing a line and
 * replacing a file both build "<path>.tmp" and rename it over the path, so two such calls on one
 * path at the same time would share that temporary file.
 */
#include "kvt_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "kvt_fd.h"

namespace {

// A whole buffer, across short writes and interruptions.
bool write_all(int fd, const char *data, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as a failure too, so a write that makes no progress cannot loop
        // forever.
        if (n <= 0)
            return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// May return fewer bytes than len; 0 means end of file, so callers loop until they see it.
ssize_t read_some(int fd, char *buf, size_t len)
{
    ssize_t n;
    do {
        n = read(fd, buf, len);
    } while (n < 0 && errno == EINTR);
    return n;
}

} // namespace

// Tests readability by opening, so a file without read permission gives 0 and a readable directory
// gives 1.
int kvt_file_exists(const char *path)
{
    kvt_unique_fd fd(open(path, O_RDONLY | O_CLOEXEC));
    return fd.valid() ? 1 : 0;
}

int kvt_file_copy(const char *src, const char *dst, int mode)
{
    struct stat src_st;
    // Only ENOENT is settled here; other stat failures are left to the open below. A missing
    // source gives -5 even when the mode is invalid.
    if (stat(src, &src_st) != 0 && errno == ENOENT)
        return -5;
    if (mode != KVT_FILE_COPY_OVERWRITE && mode != KVT_FILE_COPY_APPEND)
        return -2;
    kvt_unique_fd in(open(src, O_RDONLY | O_CLOEXEC));
    if (!in)
        return -4;
    // Taken again from the open descriptor, so the comparison below concerns the file that is
    // really read, even if the path was replaced meanwhile.
    if (fstat(in.get(), &src_st) != 0)
        return -4;
    // A file copied onto itself would be truncated (or grow without end).
    struct stat dst_st;
    // Device and inode together identify a file, so links to the source are caught as well. This
    // must come before the open, whose O_TRUNC would already empty the file.
    if (stat(dst, &dst_st) == 0 && dst_st.st_dev == src_st.st_dev && dst_st.st_ino == src_st.st_ino)
        return -1;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == KVT_FILE_COPY_APPEND ? O_APPEND : O_TRUNC);
    kvt_unique_fd out(open(dst, flags, 0666));
    if (!out)
        return -1;
    char chunk[1000];
    // A regular file of 2500 bytes normally arrives as 1000, 1000 and 500 bytes, then 0 ends the
    // loop. A failure midway leaves the part already written in the target.
    for (;;) {
        ssize_t n = read_some(in.get(), chunk, sizeof chunk);
        if (n < 0)
            return -4;
        if (n == 0)
            break;
        if (!write_all(out.get(), chunk, static_cast<size_t>(n)))
            return -3;
    }
    return out.close() == 0 ? 0 : -3;
}

int kvt_file_move(const char *src, const char *dst)
{
    if (kvt_file_copy(src, dst, KVT_FILE_COPY_OVERWRITE) != 0)
        return -1;
    return unlink(src) == 0 ? 0 : -2;
}

int kvt_file_append_str(const char *path, const char *text)
{
    kvt_unique_fd fd(open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (!fd)
        return -1;
    if (!write_all(fd.get(), text, strlen(text)))
        return -1;
    return fd.close() == 0 ? 0 : -1;
}

int kvt_file_remove_line(const char *path, const char *line)
{
    kvt_unique_file in(fopen(path, "re"));
    if (!in)
        return errno == ENOENT ? -2 : -3;
    std::string wanted(line);
    // "abc" and "abc\n" both become "abc\n", so the comparison below needs only one form plus its
    // version without the line end.
    if (wanted.empty() || wanted.back() != '\n')
        wanted += '\n';
    const std::string tmp_path = std::string(path) + ".tmp";
    kvt_unique_fd out(open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out)
        return -3;
    // Whole lines of any length: a part of a long line never counts as a line.
    char *raw = nullptr;
    size_t cap = 0;
    bool found = false;
    bool ok = true;
    ssize_t n;
    while ((n = getline(&raw, &cap, in.get())) > 0) {
        const std::string_view current(raw, static_cast<size_t>(n));
        // The last line may lack its line end.
        const std::string_view bare = std::string_view(wanted).substr(0, wanted.size() - 1);
        if (current == wanted || current == bare)
            found = true;
        else if (!write_all(out.get(), raw, static_cast<size_t>(n)))
            ok = false;
    }
    free(raw);
    if (ferror(in.get()))
        ok = false;
    if (out.close() != 0)
        ok = false;
    // The original is untouched up to here, so dropping the temporary file undoes everything. A
    // failed read or write outranks a missing match.
    if (!ok || !found) {
        unlink(tmp_path.c_str());
        return ok ? -1 : -3;
    }
    if (rename(tmp_path.c_str(), path) != 0) {
        unlink(tmp_path.c_str());
        return -3;
    }
    return 0;
}

int kvt_file_write_atomic(const char *path, const void *data, size_t len)
{
    const std::string target(path);
    const std::string tmp_path = target + ".tmp";
    kvt_unique_fd out(open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out)
        return -1;
    int err = 0;
    // The flush comes before the rename; otherwise a power loss could leave the path naming data
    // that never reached the medium. The first error is kept in err because close and unlink may
    // change errno.
    if (!write_all(out.get(), static_cast<const char *>(data), len) || fsync(out.get()) != 0)
        err = errno != 0 ? errno : EIO;
    if (out.close() != 0 && err == 0)
        err = errno;
    if (err == 0 && rename(tmp_path.c_str(), path) != 0)
        err = errno;
    if (err != 0) {
        unlink(tmp_path.c_str());
        errno = err;
        return -3;
    }
    // The rename reaches the medium with its directory.
    const size_t slash = target.find_last_of('/');
    // "a/b" gives "a", "/b" gives "/" and a plain "b" gives ".".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    kvt_unique_fd dir_fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd)
        fsync(dir_fd.get());
    return 0;
}

i64 kvt_file_size(const char *path)
{
    kvt_unique_fd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd)
        return -1;
    struct stat st;
    if (fstat(fd.get(), &st) != 0)
        return -2;
    return st.st_size;
}
