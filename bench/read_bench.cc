// Benchmark of makefile reading alone: reads the makefiles named on the command line
// (normally big.mk from gen_read_bench.py, which includes its dependency files)
// and reports physical lines, files, rules recorded, time and lines per second.
//
// usage: bench_read_bench [-C DIR] MAKEFILE...   (see bench/README.md)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "core/hash.h"
#include "core/strcache.h"
#include "files/file.h"
#include "functions/function.h"
#include "reader/read.h"
#include "search/dir.h"
#include "variables/variable.h"

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Physical lines of a file (newlines, plus one for a last line without one).
static unsigned long count_lines(const char *name) {
  FILE *f = fopen(name, "r");
  if (f == nullptr) return 0;
  unsigned long n = 0;
  char buf[65536];
  size_t got;
  char last = '\n';
  while ((got = fread(buf, 1, sizeof buf, f)) > 0) {
    for (size_t i = 0; i < got; ++i) n += buf[i] == '\n';
    last = buf[got - 1];
  }
  fclose(f);
  return n + (last != '\n');
}

int main(int argc, char **argv) {
  int arg = 1;
  if (arg + 1 < argc && strcmp(argv[arg], "-C") == 0) {
    if (chdir(argv[arg + 1]) != 0) {
      perror(argv[arg + 1]);
      return 2;
    }
    arg += 2;
  }
  if (arg >= argc) {
    fprintf(stderr, "usage: %s [-C DIR] MAKEFILE...\n", argv[0]);
    return 2;
  }
  std::vector<const char *> names(argv + arg, argv + argc);
  names.push_back(nullptr);

  init_hash_global_variable_set();
  strcache_init();
  init_hash_files();
  hash_init_directories();
  hash_init_function_table();
  define_variable_in_set(".DEFAULT_GOAL", 13, "", o_file, 0, &global_variable_set, nullptr);

  double start = now();
  struct dep *read = read_all_makefiles(names.data());
  double elapsed = now() - start;

  unsigned long lines = 0, nfiles = 0;
  for (struct dep *d = read; d != nullptr; d = d->next) {
    lines += count_lines(d->file->name);
    ++nfiles;
  }
  unsigned long targets = 0;
  for (unsigned long i = 0; i < files.ht_size; ++i) {
    struct file *f = static_cast<struct file *>(files.ht_vec[i]);
    if (!HASH_VACANT(f) && f->is_target) ++targets;
  }
  printf("file table: %lu lookups, %lu collisions (%.1f per lookup)\n", files.ht_lookups,
         files.ht_collisions,
         static_cast<double>(files.ht_collisions) / static_cast<double>(files.ht_lookups));
  printf("read %lu lines in %lu makefiles (%lu targets) in %.3f s: %.0f lines/s\n", lines, nfiles,
         targets, elapsed, static_cast<double>(lines) / elapsed);
  return 0;
}
