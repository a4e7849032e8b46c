/*
 * Preloaded with LD_PRELOAD into a command under test, this makes the
 * calls that some file systems lack fail as they fail there, each when its
 * word is among those in LIMITED_FILE_SYSTEM:
 *   chmod      fchmod fails with ENOSYS, as on FAT through FUSE;
 *   tmpfile    open with O_TMPFILE fails with EOPNOTSUPP;
 *   noreplace  renameat2 with RENAME_NOREPLACE fails with EINVAL.
 * Every other call goes on to the C library.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static int lacks(const char *call) {
    const char *words = getenv("LIMITED_FILE_SYSTEM");
    return words != NULL && strstr(words, call) != NULL;
}

/* The C library's own definition of `name`. */
static void *next(const char *name) { return dlsym(RTLD_NEXT, name); }

int fchmod(int fd, mode_t mode) {
    if (lacks("chmod")) {
        errno = ENOSYS;
        return -1;
    }
    int (*call)(int, mode_t);
    *(void **)&call = next("fchmod");
    return call(fd, mode);
}

static int open_as(const char *name, const char *path, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE && lacks("tmpfile")) {
        errno = EOPNOTSUPP;
        return -1;
    }
    int (*call)(const char *, int, ...);
    *(void **)&call = next(name);
    return call(path, flags, mode);
}

/* Whether open's flags make a file, and so come with a mode. */
static int makes_a_file(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

/* The mode after the flags, where they come with one. */
#define MODE_AFTER(flags, mode)               \
    do {                                      \
        if (makes_a_file(flags)) {            \
            va_list rest;                     \
            va_start(rest, flags);            \
            mode = (mode_t)va_arg(rest, int); \
            va_end(rest);                     \
        }                                     \
    } while (0)

int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    MODE_AFTER(flags, mode);
    return open_as("open", path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    mode_t mode = 0;
    MODE_AFTER(flags, mode);
    return open_as("open64", path, flags, mode);
}

int renameat2(int from_folder, const char *from, int to_folder, const char *to, unsigned int flags) {
    if ((flags & RENAME_NOREPLACE) != 0 && lacks("noreplace")) {
        errno = EINVAL;
        return -1;
    }
    int (*call)(int, const char *, int, const char *, unsigned int);
    *(void **)&call = next("renameat2");
    return call(from_folder, from, to_folder, to, flags);
}
