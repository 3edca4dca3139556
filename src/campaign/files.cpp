/*
 * Wraps the system's read, write and open calls so that callers see a plain success or failure,
 * with interrupted calls repeated and short transfers continued until done.
 */
#include "campaign/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/staged_file.h"

namespace campaign {

bool read_all(int fd, std::string &text)
{
    text.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.append(buf, static_cast<size_t>(n));
    }
}

bool write_all(int fd, const char *p, size_t len)
{
    while (len) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as a failure, since repeating it could loop forever.
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool read_exact(int fd, void *p, size_t len)
{
    char *c = static_cast<char *>(p);
    while (len) {
        ssize_t n = read(fd, c, len);
        if (n < 0 && errno == EINTR)
            continue;
        // Here 0 is the end of the input; the bytes read before it stay in p.
        if (n <= 0)
            return false;
        c += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

std::string errno_text() { return strerror(errno); }

bool write_named(const std::string &name, std::string_view data, std::string &error)
{
    int err = write_staged(name.c_str(), data.data(), data.size());
    if (err)
        error = "cannot write " + name + ": " + strerror(err);
    return err == 0;
}

int open_regular(const std::string &name, int flags)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO. It is cleared again once the file is known
    // to be regular.
    int fd = open(name.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // close may change errno, and the caller reports the fstat error.
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return NOT_REGULAR;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace campaign
