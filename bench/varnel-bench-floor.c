/* The 24 MiB BPS row's floor as a program of its own, so that it is started,
 * timed and measured exactly as varnel-cli is (fork to exit, the child's rusage):
 * the least a patch program that keeps a safety copy and checks a CRC32 must do,
 * in a program that links only the C library and zlib.
 *
 *   varnel-bench-floor TARGET COPY CHANGES
 *
 * CHANGES holds the bytes to write, as records of an 8-byte little-endian offset,
 * a 4-byte little-endian length and the bytes; it is read whole, as a patch would
 * be. The work: the safety copy made in the kernel and synced; its folder synced;
 * one read of the whole target in 1 MiB parts with zlib's CRC32; the changes
 * written with one pwrite each; the target synced; the copy removed. Exit status
 * 0 on success, 1 with a message otherwise. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

enum { kPart = 1024 * 1024, kCopyPart = 16 * 1024 * 1024, kMaxChanges = 1024 * 1024 };

static int Fail(const char* what) {
  fprintf(stderr, "varnel-bench-floor: %s\n", what);
  return 1;
}

static uint64_t Little(const unsigned char* at, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

static int WriteAll(int fd, const unsigned char* data, size_t size, off_t at) {
  while (size > 0) {
    const ssize_t put = pwrite(fd, data, size, at);
    if (put <= 0) return 0;
    data += put;
    size -= (size_t)put;
    at += put;
  }
  return 1;
}

/* The folder part of `path` ("." when it has none), synced. */
static int SyncFolderOf(const char* path) {
  char folder[4096];
  const char* slash = strrchr(path, '/');
  if (!slash) {
    strcpy(folder, ".");
  } else {
    const size_t length = slash == path ? 1 : (size_t)(slash - path);
    if (length >= sizeof folder) return 0;
    memcpy(folder, path, length);
    folder[length] = '\0';
  }
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  const int ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

/* The run on the opened files; null on success, else what failed. The caller
 * closes both files and removes the copy on failure. */
static const char* Run(int target, int copy, const char* copyPath, const unsigned char* changes, ssize_t changesSize,
                       uLong* crc) {
  for (;;) {
    const ssize_t got = copy_file_range(target, NULL, copy, NULL, kCopyPart, 0);
    if (got < 0) return "the copy failed";
    if (got == 0) break;
  }
  if (fsync(copy) != 0 || !SyncFolderOf(copyPath)) return "cannot sync the copy";

  unsigned char* part = malloc(kPart);
  if (!part) return "out of memory";
  *crc = crc32(0, NULL, 0);
  for (off_t at = 0;; at += kPart) {
    const ssize_t got = pread(target, part, kPart, at);
    if (got < 0) {
      free(part);
      return "read failed";
    }
    if (got == 0) break;
    *crc = crc32(*crc, part, (uInt)got);
  }
  free(part);

  for (ssize_t at = 0; at + 12 <= changesSize;) {
    const uint64_t offset = Little(changes + at, 8);
    const uint32_t length = (uint32_t)Little(changes + at + 8, 4);
    at += 12;
    if ((uint64_t)(changesSize - at) < length) return "the changes are cut short";
    if (!WriteAll(target, changes + at, length, (off_t)offset)) return "write failed";
    at += length;
  }
  if (fsync(target) != 0) return "cannot sync the target";
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 4) return Fail("usage: varnel-bench-floor TARGET COPY CHANGES");
  static unsigned char changes[kMaxChanges];
  const int changesFd = open(argv[3], O_RDONLY | O_CLOEXEC);
  if (changesFd < 0) return Fail("cannot open the changes");
  const ssize_t changesSize = read(changesFd, changes, sizeof changes);
  close(changesFd);
  if (changesSize < 0 || changesSize == (ssize_t)sizeof changes) return Fail("cannot read the changes");

  const int target = open(argv[1], O_RDWR | O_CLOEXEC);
  if (target < 0) return Fail("cannot open the target");
  const int copy = open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (copy < 0) {
    close(target);
    return Fail("cannot make the copy");
  }
  uLong crc = 0;
  const char* failed = Run(target, copy, argv[2], changes, changesSize, &crc);
  if (close(copy) != 0 && !failed) failed = "cannot close the copy";
  if (close(target) != 0 && !failed) failed = "cannot close the target";
  if (unlink(argv[2]) != 0 && !failed) failed = "cannot remove the copy";
  if (failed) return Fail(failed);
  /* The sum is printed so that the pass cannot be left out. */
  printf("%08lx\n", crc);
  return 0;
}
