// Reading archive files in the common "ar" format: walking the member headers (with the
// long-name table and extended names) and rewriting one member's date.
#include "archive/arscan.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/fs.h"

namespace {

const char ARMAG[] = "!<arch>\n";
const int SARMAG = 8;
const char ARFMAG[] = "`\n";

// Fields are blank-padded text with no terminating NUL, so they must be read by width and never as
// C strings.
struct ar_hdr {
  char ar_name[16];
  char ar_date[12];
  char ar_uid[6];
  char ar_gid[6];
  char ar_mode[8];
  char ar_size[10];
  char ar_fmag[2];
};
static_assert(sizeof(ar_hdr) == 60, "archive headers are 60 bytes");

// Closes the descriptor on every way out of a scan.
struct fd_closer {
  int fd;
  ~fd_closer() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

// The leading number of a header field in `base`, read within the field's width.
static long field_number(const char *field, size_t width, int base) {
  long value = 0;
  // Stops at the first character that is not a digit of the base, so the padding ends the number:
  // "644     " in base 8 gives 420. A blank field gives 0.
  for (size_t i = 0; i < width; ++i) {
    char c = field[i];
    int digit = c - '0';
    if (c < '0' || c > '9' || digit >= base) break;
    value = value * base + digit;
  }
  return value;
}

// A read may return fewer bytes than asked, so this loops until `len` bytes are in; end of file
// before that counts as failure.
static bool read_all(int fd, void *buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = read(fd, static_cast<char *>(buf) + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Returns 0 after the last member, -1 if the archive cannot be opened, -2 if it is malformed, or
// else the callback's first nonzero result. A callback that returns -1 or -2 itself cannot be told
// apart from those errors.
long ar_scan(const char *archive, ar_member_func_t function, const void *arg) {
  fd_closer f{open(archive, O_RDONLY, 0)};
  if (f.fd < 0) return -1;

  char magic[SARMAG];
  ssize_t n = read(f.fd, magic, SARMAG);
  if (n != SARMAG || memcmp(magic, ARMAG, SARMAG) != 0) return -2;

  long member_offset = SARMAG;
  std::vector<char> namemap;
  bool have_namemap = false;
  // Short names count as possibly cut until a long or extended name turns up; from then on the
  // flag stays 0.
  int truncated = 1;

  for (;;) {
    // Seeks to an absolute offset each time, because name reads, and a callback using the
    // descriptor, can leave the position anywhere.
    if (lseek(f.fd, member_offset, SEEK_SET) < 0) return -2;
    ar_hdr hdr;
    n = read(f.fd, &hdr, sizeof hdr);
    // No bytes at a header boundary is the normal end; a partial header is an error.
    if (n == 0) return 0;
    if (n != static_cast<ssize_t>(sizeof hdr) || memcmp(hdr.ar_fmag, ARFMAG, 2) != 0) return -2;

    // The name field, cut at its last non-blank.
    int len = static_cast<int>(sizeof hdr.ar_name);
    while (len > 0 && hdr.ar_name[len - 1] == ' ') --len;
    std::string name(hdr.ar_name, static_cast<size_t>(len));
    // Must be decided before the trailing slash is dropped, since that turns "//" into "/".
    bool is_namemap = name == "//" || name == "ARFILENAMES/";
    if (!name.empty() && name.back() == '/') name.pop_back();

    long size = field_number(hdr.ar_size, sizeof hdr.ar_size, 10);
    long hdrpos = member_offset;
    long datapos = member_offset + static_cast<long>(sizeof hdr);

    // "/25" means the name starting at byte 25 of the long-name table, which must have come
    // earlier in the archive.
    if (!is_namemap && have_namemap && !name.empty() && (name[0] == '/' || name[0] == ' ')) {
      long off = atol(name.c_str() + 1);
      if (off < 0 || static_cast<size_t>(off) >= namemap.size()) return -2;
      name.assign(&namemap[static_cast<size_t>(off)]);
      truncated = 0;
    } else if (name.compare(0, 3, "#1/") == 0) {
      long namesize = atol(name.c_str() + 3);
      // The name is stored at the start of the member's data, so it cannot be longer than the
      // member.
      if (namesize < 0 || namesize > size) return -2;
      std::string full(static_cast<size_t>(namesize), '\0');
      if (!read_all(f.fd, &full[0], static_cast<size_t>(namesize))) return -2;
      // Going through c_str() drops any NUL padding after the name.
      name.assign(full.c_str());
      truncated = 0;
    }

    long date = field_number(hdr.ar_date, sizeof hdr.ar_date, 10);
    int uid = static_cast<int>(field_number(hdr.ar_uid, sizeof hdr.ar_uid, 10));
    int gid = static_cast<int>(field_number(hdr.ar_gid, sizeof hdr.ar_gid, 10));
    unsigned int mode = static_cast<unsigned int>(field_number(hdr.ar_mode, sizeof hdr.ar_mode, 8));

    long result =
        function(f.fd, name.c_str(), truncated, hdrpos, datapos, size, date, uid, gid, mode, arg);
    if (result != 0) return result;

    if (is_namemap) {
      // The extra NUL ends the last name even when the table lacks a final newline.
      namemap.assign(static_cast<size_t>(size) + 1, '\0');
      if (lseek(f.fd, datapos, SEEK_SET) < 0 ||
          !read_all(f.fd, namemap.data(), static_cast<size_t>(size)))
        return -2;
      for (long i = 0; i < size; ++i)
        if (namemap[static_cast<size_t>(i)] == '\n') {
          namemap[static_cast<size_t>(i)] = '\0';
          // Entries end in "/\n"; clearing both lets "a.o/\n" read as "a.o".
          if (i > 0 && namemap[static_cast<size_t>(i) - 1] == '/')
            namemap[static_cast<size_t>(i) - 1] = '\0';
        }
      have_namemap = true;
    }

    member_offset += static_cast<long>(sizeof hdr) + size;
    // Headers start at even offsets: a 1-byte member at 8 ends at 69, so the next header is at 70.
    if (member_offset % 2 != 0) ++member_offset;
  }
}

// Drops the directory from `name` only. For a possibly cut member name, the first 15 characters
// decide.
int ar_name_equal(const char *name, const char *mem, int truncated) {
  const char *p = strrchr(name, '/');
  if (p != nullptr) name = p + 1;
  if (truncated) return strncmp(name, mem, 15) == 0;
  return strcmp(name, mem) == 0;
}

// 0 can stand for "no match" because the first header is already at offset 8.
long ar_member_pos(int, const char *mem, int truncated, long hdrpos, long, long, long, int, int,
                   unsigned int, const void *name) {
  return ar_name_equal(static_cast<const char *>(name), mem, truncated) ? hdrpos : 0;
}

// Returns 0 when done, 1 if the member is not found, the scan's -1 or -2, or -3 with errno set.
int ar_member_touch(const char *arname, const char *memname) {
  long pos = ar_scan(arname, ar_member_pos, memname);
  if (pos < 0) return static_cast<int>(pos);
  if (pos == 0) return 1;

  int fd = open(arname, O_RDWR, 0666);
  if (fd < 0) return -3;

  ar_hdr hdr;
  struct stat st;
  // Writes the header back unchanged so that the archive gets a new modification time, which fstat
  // then reads for use as the member's date.
  bool ok = lseek(fd, pos, SEEK_SET) >= 0 && read_all(fd, &hdr, sizeof hdr) &&
            lseek(fd, pos, SEEK_SET) >= 0 &&
            write(fd, &hdr, sizeof hdr) == static_cast<ssize_t>(sizeof hdr);
  if (ok) ok = fs_fstat(fd, &st) == 0;
  if (ok) {
    char date[sizeof hdr.ar_date + 1];
    snprintf(date, sizeof date, "%-12ld", static_cast<long>(st.st_mtime));
    // Copies the 12 blank-padded characters and leaves out snprintf's NUL, which would not fit the
    // field.
    memcpy(hdr.ar_date, date, sizeof hdr.ar_date);
    ok = lseek(fd, pos, SEEK_SET) >= 0 &&
         write(fd, &hdr, sizeof hdr) == static_cast<ssize_t>(sizeof hdr);
  }
  if (!ok) {
    // close may change errno, which the caller needs to report the failure.
    int e = errno;
    close(fd);
    errno = e;
    return -3;
  }
  close(fd);
  return 0;
}
