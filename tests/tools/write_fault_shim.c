/* A library preloaded into TessaryCMD by the tests of failed final writes: it makes writes into
 * one file fail with EIO, as a failing disk would, or plays another program that acts on the
 * file by its path the moment the first write into it is done.
 *   TESSARY_FAULT_FILE=PATH   the file, as /proc/self/fd names it
 *   TESSARY_FAULT_AT=N        write() call number N (from 0) into it fails
 *   TESSARY_FAULT_PERSIST=1   and so does every later write, ftruncate and fsync into it
 *   TESSARY_RACE_ACTION=A     after the first write into it: truncate (to half its size),
 *                             append (4080 bytes), rename (another file renamed over it),
 *                             delete, or sigint / sigterm (the signal sent to the process)
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static int writes = 0;
static int failing = 0;

static int IsTarget(int fd) {
    const char* target = getenv("TESSARY_FAULT_FILE");
    char link[64], path[4096];
    ssize_t n;
    if (!target) return 0;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = 0;
    return strcmp(path, target) == 0;
}

static void* Next(const char* name) { return dlsym(RTLD_NEXT, name); }

static int raced = 0;

/* What another program does to the file through its path. */
static void Race(const char* action, const char* path, ssize_t (*real)(int, const void*, size_t)) {
    static char bytes[4080];
    char other[4200];
    struct stat st;
    int fd;
    if (strcmp(action, "truncate") == 0 && stat(path, &st) == 0) {
        if (truncate(path, st.st_size / 2) != 0) return;
    } else if (strcmp(action, "append") == 0) {
        memset(bytes, 0xA5, sizeof bytes);
        fd = open(path, O_WRONLY | O_APPEND);
        if (fd >= 0) {
            real(fd, bytes, sizeof bytes);
            close(fd);
        }
    } else if (strcmp(action, "rename") == 0) {
        snprintf(other, sizeof other, "%s.other", path);
        fd = open(other, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            real(fd, "another file", 12);
            close(fd);
            rename(other, path);
        }
    } else if (strcmp(action, "delete") == 0) {
        unlink(path);
    } else if (strcmp(action, "sigint") == 0) {
        kill(getpid(), SIGINT);
    } else if (strcmp(action, "sigterm") == 0) {
        kill(getpid(), SIGTERM);
    }
}

ssize_t write(int fd, const void* buffer, size_t count) {
    ssize_t (*real)(int, const void*, size_t) = (ssize_t(*)(int, const void*, size_t))Next("write");
    if (IsTarget(fd)) {
        const int number = writes++;
        const char* at = getenv("TESSARY_FAULT_AT");
        const char* persist = getenv("TESSARY_FAULT_PERSIST");
        if (at && number == atoi(at)) failing = persist && persist[0] == '1' ? 1 : -1;
        if (failing) {
            if (failing < 0) failing = 0; /* this one call only */
            errno = EIO;
            return -1;
        }
        const char* action = getenv("TESSARY_RACE_ACTION");
        if (action && !raced) {
            const ssize_t n = real(fd, buffer, count);
            raced = 1;
            Race(action, getenv("TESSARY_FAULT_FILE"), real);
            return n;
        }
    }
    return real(fd, buffer, count);
}

static int Refused(int fd) {
    if (failing > 0 && IsTarget(fd)) {
        errno = EIO;
        return 1;
    }
    return 0;
}

int ftruncate(int fd, off_t length) {
    int (*real)(int, off_t) = (int (*)(int, off_t))Next("ftruncate");
    return Refused(fd) ? -1 : real(fd, length);
}

int ftruncate64(int fd, off_t length) {
    int (*real)(int, off_t) = (int (*)(int, off_t))Next("ftruncate64");
    return Refused(fd) ? -1 : real(fd, length);
}

int fsync(int fd) {
    int (*real)(int) = (int (*)(int))Next("fsync");
    return Refused(fd) ? -1 : real(fd);
}
