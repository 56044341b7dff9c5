// libFuzzer target for the makefile reader: arbitrary bytes are read as a makefile
// (first byte odd: through a file, NUL bytes and all) or as evaluated text (even).
//
// Built with clang only, outside the CMake build.  tools/fuzz/read_fuzz.sh
// does the whole build:
//   1. a clang configuration of the library with coverage and sanitizers:
//        CXX=clang++ cmake -G Ninja -S . -B build-reader-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
//          -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined"
//        ninja -C build-reader-fuzz zuqmake_core
//   2. this file linked against it, with a few functions wrapped:
//        clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc \
//          tools/fuzz/read_fuzz.cc -Wl,--whole-archive build-reader-fuzz/libzuqmake_core.a \
//          -Wl,--no-whole-archive -Wl,--wrap=_Z3diei -Wl,--wrap=fopen -Wl,--wrap=vfork \
//          -o build-reader-fuzz/read_fuzz
// Run it in an empty scratch directory (wildcards look at the files there), e.g.
//   build-reader-fuzz/read_fuzz -max_total_time=300 -detect_leaks=0 -close_fd_mask=1 CORPUS
//
// A fatal error in the makefile ends through die(), wrapped here to jump back to the
// harness, which resets the reading state and goes on with the next input.  Memory
// held when the jump happens is abandoned, hence -detect_leaks=0.  Makefiles may only
// open the harness's own input file, and no child process is ever started.
#include <errno.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "core/workers.h"
#include "core/hash.h"
#include "core/strcache.h"
#include "files/file.h"
#include "functions/function.h"
#include "reader/read.h"
#include "reader/rule_record.h"
#include "rules/rule.h"
#include "search/dir.h"
#include "search/vpath.h"
#include "variables/environment.h"
#include "variables/expand.h"
#include "variables/variable.h"

static jmp_buf recover;
static bool armed = false;
static std::string input_path;  // /proc/self/fd/N of the input file

extern "C" [[noreturn]] void real_die(int status) __asm__("__real__Z3diei");
extern "C" [[noreturn]] void wrap_die(int status) __asm__("__wrap__Z3diei");
extern "C" void wrap_die(int status) {
  if (armed) {
    // Worker threads reading ahead for the frames about to be left must be done first.
    quiesce_workers();
    longjmp(recover, 1);
  }
  real_die(status);
}

extern "C" FILE *__real_fopen(const char *name, const char *mode);
extern "C" FILE *__wrap_fopen(const char *name, const char *mode) {
  // Writing, or outside an input, this is libFuzzer itself (artifacts, dictionaries).
  if (!armed || mode[0] != 'r' || input_path == name) return __real_fopen(name, mode);
  errno = ENOENT;
  return nullptr;
}

extern "C" pid_t __wrap_vfork(void) {
  errno = EAGAIN;
  return -1;
}

static int input_fd = -1;

static void setup_once(void) {
  if (freopen("/dev/null", "w", stdout) == nullptr) abort();
  init_hash_global_variable_set();
  strcache_init();
  init_hash_files();
  hash_init_directories();
  hash_init_function_table();
  construct_include_path(nullptr);
  input_fd = memfd_create("makefile", 0);
  if (input_fd < 0) abort();
  input_path = "/proc/self/fd/" + std::to_string(input_fd);
}

// Empties the global variable set, the file table, the pattern rules and the search
// paths, so that each input starts afresh (and the tables do not grow without end).
// File records live for the whole run in their pool: each is abandoned, its
// prerequisite links freed; what else hangs off them is abandoned too.  Pattern-specific variables are left alone: one whose definition a fatal
// error interrupted is only half made.
static void clear_tables(void) {
  for (unsigned long i = 0; i < global_variable_set.table.ht_size; ++i) {
    struct variable *v = static_cast<struct variable *>(global_variable_set.table.ht_vec[i]);
    if (HASH_VACANT(v)) continue;
    free(v->name);
    free(v->value);
    free(v);
  }
  hash_free(&global_variable_set.table, 0);
  init_hash_global_variable_set();
  for (unsigned long i = 0; i < files.ht_size; ++i) {
    struct file *f = static_cast<struct file *>(files.ht_vec[i]);
    if (HASH_VACANT(f)) continue;
    while (f != nullptr) {
      struct file *next = f->prev;
      free_dep_chain(f->deps);
      f->deps = nullptr;
      f = next;
    }
  }
  hash_free(&files, 0);
  init_hash_files();
  while (pattern_rules != nullptr) freerule(pattern_rules, nullptr);
  construct_vpath_list(nullptr, nullptr);
  free_dep_chain(read_makefiles);
  read_makefiles = nullptr;
}

// Puts back the global state that an input may have changed, or that a fatal error
// left behind in the middle of reading.
static void reset_state(void) {
  reset_reading_state();
  current_variable_set_list = &global_setlist;
  global_setlist.next = nullptr;
  expanding_var = &reading_file;
  cmd_prefix = '\t';
  second_expansion = 0;
  posix_pedantic = 0;
  one_shell = 0;
  export_all_variables = 0;
  clear_tables();
  set_default_suffixes();
  define_default_variables();
  define_variable_in_set(".DEFAULT_GOAL", 13, "", o_file, 0, &global_variable_set, nullptr);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) setup_once();
  ready = true;
  if (size == 0) return 0;
  reset_state();

  bool as_file = data[0] & 1;
  ++data, --size;
  armed = true;
  if (setjmp(recover) == 0) {
    if (as_file) {
      if (ftruncate(input_fd, 0) != 0 ||
          pwrite(input_fd, data, size, 0) != static_cast<ssize_t>(size))
        abort();
      eval_makefile(input_path.c_str(), 0);
    } else {
      std::string text(reinterpret_cast<const char *>(data), size);
      eval_buffer(text.data());
    }
  }
  armed = false;
  return 0;
}
