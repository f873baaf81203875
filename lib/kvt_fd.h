#pragma once
// Owner of one file descriptor: closes it when it goes out of scope.
#include <unistd.h>

class kvt_unique_fd {
public:
    kvt_unique_fd() = default;
    explicit kvt_unique_fd(int fd) : fd_(fd) {}
    kvt_unique_fd(const kvt_unique_fd &) = delete;
    kvt_unique_fd &operator=(const kvt_unique_fd &) = delete;
    kvt_unique_fd(kvt_unique_fd &&other) noexcept : fd_(other.release()) {}
    kvt_unique_fd &operator=(kvt_unique_fd &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~kvt_unique_fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // close() with its result, for writers that must know the data reached the file.
    int close()
    {
        int fd = release();
        return fd >= 0 ? ::close(fd) : 0;
    }

private:
    int fd_ = -1;
};

#include <cstdio>
#include <memory>

// Owner of one stdio stream.
struct kvt_file_closer {
    void operator()(FILE *f) const { fclose(f); }
};
using kvt_unique_file = std::unique_ptr<FILE, kvt_file_closer>;
