/*
 * Loaded with LD_PRELOAD into a command under test, this makes every
 * fchmod fail with ENOSYS, as it fails on a file system that gives no file a
 * mode of its own (FAT through FUSE), while everything else still works.
 */
#include <errno.h>
#include <sys/stat.h>

int fchmod(int fd, mode_t mode) {
    (void)fd;
    (void)mode;
    errno = ENOSYS;
    return -1;
}
