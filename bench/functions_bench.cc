// Benchmark of expansion with functions: a foreach over a large generated word
// list with patsubst, filter and call, and an eval loop that defines rules.
// Reports words per second, time per evaluated rule and the growth with size.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>

#include "core/strcache.h"
#include "files/file.h"
#include "functions/function.h"
#include "search/dir.h"
#include "variables/expand.h"
#include "variables/variable.h"

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

static void define(const char *name, const std::string &value, int recursive) {
  define_variable_in_set(name, strlen(name), value.c_str(), o_file, recursive, nullptr, nullptr);
}

// Words like src/d7/f1234.c, with one in ten a header.
static std::string make_words(int n) {
  std::string s;
  s.reserve(n * 20);
  char buf[64];
  for (int i = 0; i < n; ++i) {
    snprintf(buf, sizeof buf, "src/d%d/f%d.%s ", i % 100, i, i % 10 == 0 ? "h" : "c");
    s += buf;
  }
  return s;
}

// Seconds taken by the word benchmark over n words; *outlen gets the result size.
static double run_words(int n, size_t *outlen) {
  define("WORDS", make_words(n), 0);
  double t0 = now();
  char *r = variable_expand(
      "$(foreach w,$(WORDS),$(call OBJ,$(filter %.c,$(w))))"
      "$(words $(sort $(filter-out $(DROP),$(patsubst src/%,%,$(WORDS)))))");
  double t1 = now();
  *outlen = strlen(r);
  return t1 - t0;
}

// Seconds taken by filter with n/10 literal patterns over the n words of WORDS.
static double run_filter(int n, size_t *outlen) {
  std::string pats;
  char buf[64];
  for (int i = 0; i < n; i += 10) {
    snprintf(buf, sizeof buf, "src/d%d/f%d.h ", i % 100, i);
    pats += buf;
  }
  define("PATS", pats, 0);
  double t0 = now();
  char *r = variable_expand("$(filter $(PATS),$(WORDS))");
  double t1 = now();
  *outlen = strlen(r);
  return t1 - t0;
}

// Seconds taken to evaluate n generated modules, each a rule and a variable.
static double run_eval(int n, int base) {
  std::string modules;
  char buf[32];
  for (int i = 0; i < n; ++i) {
    snprintf(buf, sizeof buf, "m%d ", base + i);
    modules += buf;
  }
  define("MODULES", modules, 0);
  double t0 = now();
  variable_expand("$(foreach m,$(MODULES),$(eval $(call TEMPLATE,$(m))))");
  return now() - t0;
}

int main(void) {
  init_hash_global_variable_set();
  strcache_init();
  init_hash_files();
  hash_init_directories();
  hash_init_function_table();

  define("OBJ", "$(patsubst %.c,obj/%.o,$(1))", 1);
  // Twenty literal patterns: filter-out goes through its hash of the words.
  std::string drop;
  for (int i = 0; i < 20; ++i) drop += "d" + std::to_string(i) + "/f" + std::to_string(i) + ".c ";
  define("DROP", drop, 0);
  define("TEMPLATE",
         "$(1)_OBJS := $(1).o $(1)_util.o\n"
         "$(1): $$($(1)_OBJS)\n"
         "\t@echo link $$@\n",
         1);

  printf("functions benchmark\n");
  double prev = 0;
  for (int n : {10000, 100000}) {
    size_t len;
    double t = run_words(n, &len);
    for (int rep = 0; rep < 2; ++rep) t = std::min(t, run_words(n, &len));  // best of three
    printf("  words %7d: %8.3f s  %10.0f words/s  (%zu bytes out)", n, t, n / t, len);
    if (prev > 0) printf("  growth x%.1f for x10 words", t / prev);
    printf("\n");
    prev = t;
    double tf = run_filter(n, &len);
    printf("  filter %6d patterns over %7d words: %8.3f s  (%zu bytes out)\n", n / 10, n, tf, len);
  }

  prev = 0;
  int base = 0;
  for (int n : {1000, 10000, 100000}) {
    double t = run_eval(n, base);
    base += n;
    printf("  eval  %7d rules: %8.3f s  %8.2f us/rule", n, t, t / n * 1e6);
    if (prev > 0) printf("  growth x%.1f for x10 rules", t / prev);
    printf("\n");
    prev = t;
  }
  struct file *f = lookup_file("m110999");
  printf("  check: m110999 %s\n",
         f != nullptr && f->cmds != nullptr ? "has its recipe" : "MISSING");
  return f != nullptr ? 0 : 1;
}
