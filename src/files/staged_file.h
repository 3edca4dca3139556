// Files that appear complete or not at all.  A staged file is written under
// a temporary name in the directory of its final name and renamed into
// place once it is whole, so a reader never sees it half written, a failure
// leaves nothing new behind, and a symlink at the final name is replaced
// rather than followed.
#pragma once

#include <cstddef>
#include <ctime>

inline constexpr size_t STAGED_NAME_SIZE = 4096 + 32;

struct staged_file {
    const char *final_name;
    char temp_name[STAGED_NAME_SIZE];
    int fd; // -1 once closed
};

// Creates the temporary file beside final_name, with the permission bits a
// plain creation would give (0666 less the file-creation mask).  Returns 0
// or the error number.  The file is locked (flock) while it is open, so that
// remove_stale_staged can tell it from one whose writer is gone.
int staged_create(staged_file &f, const char *final_name);

// Whether a staged file could be written to final_name: its directory takes
// a new file and the name is not a directory.  Nothing is left behind.
// Returns 0 or the error number.
int staged_probe(const char *final_name);

// Removes from `dir` the temporary files of writers that are gone (killed
// before they could remove them): those of staged_create's name pattern,
// older than `before`, whose lock no one holds.  Best effort; returns the
// number removed.
int remove_stale_staged(const char *dir, const struct timespec &before);

// Removes the temporary files being written now.  Async-signal-safe: for a
// handler of the program's own that ends it, where the default-action
// guard that does this is not installed.
void remove_staged_files_now();

// Closes the file and renames it to its final name; on failure it is
// removed.  Returns 0 or the error number.
int staged_commit(staged_file &f);

// Closes (if still open) and removes the temporary file.
void staged_discard(staged_file &f);

// Writes len bytes at offset off; 0 or the error number.
int write_all_at(int fd, const void *buf, size_t len, long off);

// A whole file of len bytes, staged: created beside final_name, written and
// renamed over it.  0 or the error number (nothing new is left behind then).
int write_staged(const char *final_name, const void *data, size_t len);

// Holds the lock on a directory that orders the renames of writers that
// share it, so that a group of files is replaced as one by each writer in
// turn.  Best effort: where the directory cannot be locked it is not.
class dir_lock {
public:
    explicit dir_lock(const char *file_in_dir);
    ~dir_lock();
    dir_lock(const dir_lock &) = delete;
    dir_lock &operator=(const dir_lock &) = delete;

private:
    int fd_;
};
