#include "files/staged_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/signals.h"

namespace {

// The length of the directory part of name, its last '/' included; 0 for
// a name in the current directory.
size_t dir_part(const char *name)
{
    const char *slash = strrchr(name, '/');
    return slash ? static_cast<size_t>(slash - name) + 1 : 0;
}

// A short component, so that the temporary name fits wherever the final
// name does, whatever the length of the final component.
constexpr char TEMP_TEMPLATE[] = ".tarnwheel-XXXXXX";

// The temporary files that exist now.  A signal that ends the program
// removes them first, so that it leaves nothing new behind either.
constexpr size_t MAX_STAGED = 4;
const char *volatile staged_now[MAX_STAGED];

constexpr auto removing_signals = ending_signals_and(std::array<int, 1>{SIGPIPE});

void unlink_staged_now()
{
    for (const char *name : staged_now)
        if (name)
            unlink(name);
}

extern "C" void remove_staged_and_die(int sig)
{
    unlink_staged_now();
    raise(sig); // the default action, at once (handle_then_default)
}

// Installs the removing handler, once, for the signals whose action is the
// default; those the program was started ignoring stay ignored.
void guard_against_signals()
{
    static bool guarded = false;
    if (guarded)
        return;
    guarded = true;
    handle_then_default(removing_signals, remove_staged_and_die);
}

void track(const char *name)
{
    guard_against_signals();
    for (const char *volatile &slot : staged_now)
        if (!slot) {
            slot = name;
            return;
        }
}

void untrack(const char *name)
{
    for (const char *volatile &slot : staged_now)
        if (slot == name)
            slot = nullptr;
}

} // namespace

void remove_staged_files_now() { unlink_staged_now(); }

int staged_create(staged_file &f, const char *final_name)
{
    f.final_name = final_name;
    f.fd = -1;
    size_t dir = dir_part(final_name);
    if (dir + sizeof TEMP_TEMPLATE > sizeof f.temp_name)
        return ENAMETOOLONG;
    memcpy(f.temp_name, final_name, dir);
    memcpy(f.temp_name + dir, TEMP_TEMPLATE, sizeof TEMP_TEMPLATE);
    // Tracked before it exists: a signal between the creation and the
    // tracking would leave it behind.
    track(f.temp_name);
    int fd = mkostemp(f.temp_name, O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        untrack(f.temp_name);
        return err;
    }
    // The lock marks it as being written: a cleaner leaves it alone (it
    // looks only at files older than its own start, so not at one between
    // its creation and its lock).  Where the file system has no locks, the
    // cleaner cannot take one either and removes nothing.
    (void)flock(fd, LOCK_EX);
    // mkstemp creates the file for its owner only; the final file gets what
    // an ordinary creation would give it.
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) {
        int err = errno;
        close(fd);
        unlink(f.temp_name);
        untrack(f.temp_name);
        return err;
    }
    f.fd = fd;
    return 0;
}

int staged_probe(const char *final_name)
{
    struct stat st;
    if (lstat(final_name, &st) == 0 && S_ISDIR(st.st_mode))
        return EISDIR;
    staged_file f;
    int err = staged_create(f, final_name);
    if (err == 0)
        staged_discard(f);
    return err;
}

namespace {

// A name mkstemp made from TEMP_TEMPLATE.
bool is_temp_name(const char *name)
{
    constexpr size_t prefix = sizeof TEMP_TEMPLATE - 1 - 6;
    if (strlen(name) != sizeof TEMP_TEMPLATE - 1 || strncmp(name, TEMP_TEMPLATE, prefix) != 0)
        return false;
    for (const char *p = name + prefix; *p; p++)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9')))
            return false;
    return true;
}

bool older(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

} // namespace

int remove_stale_staged(const char *dir, const struct timespec &before)
{
    DIR *d = opendir(dir);
    if (!d)
        return 0;
    int removed = 0;
    int dfd = dirfd(d);
    while (dirent *e = readdir(d)) {
        if (!is_temp_name(e->d_name))
            continue;
        int fd = openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st, now;
        // Its writer's lock is held as long as the writer lives; the name
        // must still be this file when it goes.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && older(st.st_mtim, before) &&
            flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(dfd, e->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st.st_ino &&
            now.st_dev == st.st_dev && unlinkat(dfd, e->d_name, 0) == 0)
            removed++;
        close(fd);
    }
    closedir(d);
    return removed;
}

int staged_commit(staged_file &f)
{
    int err = 0;
    if (f.fd >= 0) {
        // Some file systems report a failed write only at the close.
        if (close(f.fd) != 0)
            err = errno;
        f.fd = -1;
    }
    if (err == 0 && rename(f.temp_name, f.final_name) != 0)
        err = errno;
    if (err != 0)
        unlink(f.temp_name);
    untrack(f.temp_name);
    return err;
}

void staged_discard(staged_file &f)
{
    if (f.fd >= 0)
        close(f.fd);
    f.fd = -1;
    unlink(f.temp_name);
    untrack(f.temp_name);
}

int write_all_at(int fd, const void *buf, size_t len, long off)
{
    const char *p = static_cast<const char *>(buf);
    while (len > 0) {
        ssize_t n = pwrite(fd, p, len, off);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        p += n;
        len -= static_cast<size_t>(n);
        off += n;
    }
    return 0;
}

int write_staged(const char *final_name, const void *data, size_t len)
{
    staged_file f;
    int err = staged_create(f, final_name);
    if (err != 0)
        return err;
    if ((err = write_all_at(f.fd, data, len, 0)) != 0) {
        staged_discard(f);
        return err;
    }
    return staged_commit(f);
}

dir_lock::dir_lock(const char *file_in_dir) : fd_(-1)
{
    char dir[STAGED_NAME_SIZE];
    size_t n = dir_part(file_in_dir);
    if (n == 0) {
        dir[0] = '.';
        n = 1;
    } else if (n >= sizeof dir) {
        return;
    } else {
        memcpy(dir, file_in_dir, n);
    }
    dir[n] = '\0';
    fd_ = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) {
        while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

dir_lock::~dir_lock()
{
    if (fd_ >= 0)
        close(fd_); // releases the lock
}
