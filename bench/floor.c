/* The floor the library program is measured against: the least work its
 * data files demand.
 *
 *   library-bench-floor K [together] [sign-in] [snapshot] [write=N]
 *
 * Reads the four data files of the working directory once into memory,
 * then K times replaces all four of them crash-safely, in the order the
 * program saves them: for each, a temporary file is written whole with one
 * write, synced, renamed over the old name, and the directory is synced.
 * With "together" the four are committed as one: all temporaries written
 * and synced, then the four renames, then one directory sync.  With
 * "sign-in" the two reader files are first replaced once, as the program's
 * sign-in stage saves them.  With "snapshot" the four are first copied as
 * the day's snapshot is: into a new folder inside 备份 (made when missing),
 * each file written and synced, the folder synced, renamed into place, and
 * 备份 and the working directory synced.
 * K = 0 only reads.  With "write=N", N bytes (an export's size) are then
 * written with one write to the new file floor-output, as an export writes
 * its file. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Room for the largest tables the settings allow; a smaller folder's files
 * are read only as far as they go. */
enum { BOOK_SIZE = 280, USER_SIZE = 5688, MOST_BOOKS = 100000, MOST_READERS = 10000 };

struct table_file {
    const char* name;
    const char* temporary;
    char* bytes;
    size_t capacity;
    size_t size;
};

static char book_count[4];
static char book_records[(size_t)MOST_BOOKS * BOOK_SIZE];
static char user_count[4];
static char user_records[(size_t)MOST_READERS * USER_SIZE];

static struct table_file files[] = {
    {"bookdate.txt", "bookdate.txt.tmp", book_records, sizeof book_records, 0},
    {"num.txt", "num.txt.tmp", book_count, sizeof book_count, 0},
    {"userdate.txt", "userdate.txt.tmp", user_records, sizeof user_records, 0},
    {"usernum.txt", "usernum.txt.tmp", user_count, sizeof user_count, 0},
};
enum { FILE_COUNT = sizeof files / sizeof files[0] };

static int read_whole(struct table_file* file) {
    const int fd = open(file->name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    while (file->size < file->capacity) {
        const ssize_t got = read(fd, file->bytes + file->size, file->capacity - file->size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        file->size += (size_t)got;
    }
    close(fd);
    return 0;
}

static int write_whole(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        bytes += written;
        size -= (size_t)written;
    }
    return 0;
}

static int write_temporary(const struct table_file* file) {
    const int fd = open(file->temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    const int written = write_whole(fd, file->bytes, file->size) == 0 && fsync(fd) == 0;
    return close(fd) == 0 && written ? 0 : -1;
}

static int sync_directory(void) {
    const int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return -1;
    const int synced = fsync(directory) == 0;
    close(directory);
    return synced ? 0 : -1;
}

static int sync_folder(const char* name) {
    const int directory = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return -1;
    const int synced = fsync(directory) == 0;
    close(directory);
    return synced ? 0 : -1;
}

/* The day's copy of the four files, as the program writes it. */
static int snapshot(void) {
    static const char folder[] = "\xE5\xA4\x87\xE4\xBB\xBD";  /* 备份 */
    char temporary[64];
    char final[64];
    (void)snprintf(temporary, sizeof temporary, "%s/2026-12-24.floor.tmp", folder);
    (void)snprintf(final, sizeof final, "%s/2026-12-24", folder);
    if (mkdir(folder, 0770) != 0 && errno != EEXIST) return -1;
    if (mkdir(temporary, 0770) != 0) return -1;
    for (size_t i = 0; i < FILE_COUNT; ++i) {
        char path[128];
        (void)snprintf(path, sizeof path, "%s/%s", temporary, files[i].name);
        const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
        if (fd < 0) return -1;
        const int written = write_whole(fd, files[i].bytes, files[i].size) == 0 && fsync(fd) == 0;
        if (close(fd) != 0 || !written) return -1;
    }
    if (sync_folder(temporary) != 0 || rename(temporary, final) != 0) return -1;
    return sync_folder(folder) == 0 && sync_directory() == 0 ? 0 : -1;
}

static int replace(const struct table_file* file) {
    if (write_temporary(file) != 0 || rename(file->temporary, file->name) != 0) return -1;
    return sync_directory();
}

/* One action: the four files replaced one by one, or committed together. */
static int save_all(int together) {
    for (size_t i = 0; i < FILE_COUNT; ++i) {
        if ((together ? write_temporary(&files[i]) : replace(&files[i])) != 0) {
            perror(files[i].name);
            return -1;
        }
    }
    if (!together) return 0;
    for (size_t i = 0; i < FILE_COUNT; ++i) {
        if (rename(files[i].temporary, files[i].name) != 0) {
            perror(files[i].name);
            return -1;
        }
    }
    return sync_directory();
}

/* N bytes to the new file floor-output (any old one removed first). */
static int write_output(size_t size) {
    char* bytes = calloc(size > 0 ? size : 1, 1);
    if (bytes == NULL) return -1;
    (void)unlink("floor-output");
    const int fd = open("floor-output", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const int written = fd >= 0 && write_whole(fd, bytes, size) == 0;
    const int closed = fd >= 0 && close(fd) == 0;
    free(bytes);
    return written && closed ? 0 : -1;
}

int main(int argc, char** argv) {
    int together = 0;
    int sign_in = 0;
    int copy = 0;
    long output = -1;
    int usage = argc < 2;
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "together") == 0) {
            together = 1;
        } else if (strcmp(argv[i], "sign-in") == 0) {
            sign_in = 1;
        } else if (strcmp(argv[i], "snapshot") == 0) {
            copy = 1;
        } else if (strncmp(argv[i], "write=", 6) == 0) {
            char* end = NULL;
            errno = 0;
            output = strtol(argv[i] + 6, &end, 10);
            if (errno != 0 || end == argv[i] + 6 || *end != '\0' || output < 0) usage = 1;
        } else {
            usage = 1;
        }
    }
    if (usage) {
        (void)fputs("usage: library-bench-floor K [together] [sign-in] [snapshot] [write=N]\n", stderr);
        return 2;
    }
    char* end = NULL;
    errno = 0;
    const long actions = strtol(argv[1], &end, 10);
    if (errno != 0 || end == argv[1] || *end != '\0' || actions < 0) {
        (void)fputs("library-bench-floor: K must be a count\n", stderr);
        return 2;
    }
    for (size_t i = 0; i < FILE_COUNT; ++i) {
        if (read_whole(&files[i]) != 0) {
            perror(files[i].name);
            return 1;
        }
    }
    if (copy && snapshot() != 0) {
        perror("snapshot");
        return 1;
    }
    /* files[2] and files[3] are the reader files. */
    if (sign_in && (replace(&files[2]) != 0 || replace(&files[3]) != 0)) {
        perror("reader files");
        return 1;
    }
    for (long action = 0; action < actions; ++action) {
        if (save_all(together) != 0) return 1;
    }
    if (output >= 0 && write_output((size_t)output) != 0) {
        perror("floor-output");
        return 1;
    }
    return 0;
}
