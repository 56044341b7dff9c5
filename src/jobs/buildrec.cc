// The build record shared by a make and its sub-makes, and the hand-over of its contents
// to the writers of the timings and of the compilation database.
#include "jobs/buildrec.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "core/misc.h"
#include "driver/run.h"
#include "driver/switches.h"
#include "jobs/compdb.h"
#include "jobs/job.h"
#include "jobs/timings.h"

bool timings_enabled = false, compdb_enabled = false;

static int record_fd = -1;
static std::string record_path;
// This make created the record (or is that make again, re-executed): it writes the files.
static bool record_owner = false;
static std::string timings_output, compdb_output;

uint64_t build_record_now_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

const std::string &build_record_directory(void) {
  static std::string dir;
  if (dir.empty()) {
    char buf[4096];
    dir = getcwd(buf, sizeof buf) != nullptr ? buf : ".";
  }
  return dir;
}

std::string record_line(const record_fields &fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += '\t';
    for (char c : fields[i]) {
      if (c == '\\')
        line += "\\\\";
      else if (c == '\t')
        line += "\\t";
      else if (c == '\n')
        line += "\\n";
      else
        line += c;
    }
  }
  line += '\n';
  return line;
}

record_fields record_fields_of(const std::string &line) {
  record_fields fields(1);
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c == '\\' && i + 1 < line.size()) {
      char e = line[++i];
      fields.back() += e == 't' ? '\t' : e == 'n' ? '\n' : e;
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::string absolute_path(const std::string &dir, const std::string &path) {
  std::string full = !path.empty() && path[0] == '/' ? path : dir + "/" + path;
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= full.size()) {
    size_t slash = full.find('/', i);
    if (slash == std::string::npos) slash = full.size();
    std::string part = full.substr(i, slash - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = slash + 1;
  }
  std::string out;
  for (const std::string &p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// Writes all of `text` to `fd`; false (errno set by the failed write) when it stops short.
static bool write_all(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes `text` into `path` itself; false (errno set) on failure.
static bool write_through(const std::string &path, const std::string &text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  int err = write_all(fd, text) ? 0 : errno;
  if (close(fd) != 0 && err == 0) err = errno;
  errno = err;
  return err == 0;
}

bool write_file_atomically(const std::string &path, const std::string &text) {
  // A rename would replace a symbolic link, or a device such as /dev/stdout, rather than
  // write to what it stands for: a link to a regular file is followed, anything else
  // that is not a regular file is written in place.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISLNK(st.st_mode)) {
      char *real = realpath(path.c_str(), nullptr);
      std::string target = real != nullptr ? real : "";
      free(real);
      if (!target.empty() && stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return write_file_atomically(target, text);
    }
    return write_through(path, text);
  }
  std::string tmp = path + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  bool ok = write_all(fd, text);
  int err = errno;
  // mkstemp makes the file private; the result is an ordinary file like any other output.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  // Closed even after a short write, so no descriptor is left behind.
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  errno = err;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    unlink(tmp.c_str());
    errno = err;
    return false;
  }
  return true;
}

// `s` as a JSON string literal.
std::string json_string(const std::string &s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The last value given to a list switch, or null.
static const char *last_value(const struct stringlist *sl) {
  return sl != nullptr && sl->idx > 0 ? sl->list[sl->idx - 1] : nullptr;
}

// Joins the record a parent named ("PID:PATH"); PID is the make that created it, which is
// this process again after a re-execution.
static void join_record(const char *value) {
  char *end = nullptr;
  long pid = strtol(value, &end, 10);
  if (end == value || *end != ':') return;
  record_path = end + 1;
  record_fd = open(record_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  record_owner = record_fd >= 0 && pid == static_cast<long>(getpid());
}

// Creates the record in the temporary directory and names it for the sub-makes.
static void create_record(void) {
  const char *tmpdir = getenv("TMPDIR");
  std::string name = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  if (name.back() != '/') name += '/';
  name += "zuq-build-XXXXXX";
  int fd = mkstemp(name.data());
  if (fd < 0) {
    perror_with_name(_("cannot create the build record: "), name.c_str());
    return;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  close(fd);
  record_fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (record_fd < 0) return;
  record_path = name;
  record_owner = true;
  set_build_record_switch((std::to_string(static_cast<long>(getpid())) + ":" + name).c_str());
  build_record_append({"B", std::to_string(build_record_now_us())});
}

void build_record_setup(void) {
  const char *timings = last_value(timings_files);
  const char *compdb = last_value(compile_commands_files);
  if (timings == nullptr && compdb == nullptr) return;

  if (const char *joined = last_value(build_record_switch))
    join_record(joined);
  else
    create_record();
  if (record_fd < 0) return;
  timings_enabled = timings != nullptr;
  compdb_enabled = compdb != nullptr;

  // The files are named relative to where the build was started, before any -C.
  std::string start = directory_before_chdir != nullptr ? directory_before_chdir : ".";
  if (timings != nullptr) timings_output = absolute_path(start, timings);
  if (compdb != nullptr) compdb_output = absolute_path(start, compdb);
}

char *build_record_restart_switch(void) {
  if (record_fd < 0 || !record_owner) return nullptr;
  return xstrdup(
      ("--build-record=" + std::to_string(static_cast<long>(getpid())) + ":" + record_path)
          .c_str());
}

void build_record_append(const record_fields &fields) {
  if (record_fd < 0) return;
  std::string line = record_line(fields);
  // O_APPEND makes the one write land whole at the end, whoever else writes.
  ssize_t n;
  do n = write(record_fd, line.data(), line.size());
  while (n < 0 && errno == EINTR);
}

// Every line of the record file.
static std::vector<record_fields> read_record(void) {
  std::vector<record_fields> records;
  FILE *f = fopen(record_path.c_str(), "r");
  if (f == nullptr) return records;
  std::string line;
  int c;
  while ((c = getc(f)) != EOF) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    records.push_back(record_fields_of(line));
    line.clear();
  }
  fclose(f);
  return records;
}

void build_record_finish(void) {
  if (record_fd < 0) return;
  close(record_fd);
  record_fd = -1;
  if (!record_owner) return;

  std::vector<record_fields> records = read_record();
  if (timings_enabled) write_timings(records, timings_output, build_record_now_us());
  if (compdb_enabled) write_compile_commands(records, compdb_output);
  unlink(record_path.c_str());
}
