// The version banner and the usage text printed by -v, -h and bad switches.
#include "driver/version.h"

#include <stdio.h>

#include "core/misc.h"
#include "driver/run.h"
#include "driver/switches.h"

// Where users are asked to send reports; shown at the end of the usage text.
static const char bug_address[] = "bugs@zuq-make.example.org";

// The option lines of the usage text, each translated on its own.
static const char *const usage_lines[] = {
    N_("Options:\n"),
    N_("  -b, -m                      Ignored for compatibility.\n"),
    N_("  -B, --always-make           Unconditionally make all targets.\n"),
    N_("  -C DIRECTORY, --directory=DIRECTORY\n"
       "                              Change to DIRECTORY before doing anything.\n"),
    N_("  -d                          Print lots of debugging information.\n"),
    N_("  --debug[=FLAGS]             Print various types of debugging information.\n"),
    N_("  -e, --environment-overrides\n"
       "                              Environment variables override makefiles.\n"),
    N_("  --eval=STRING               Evaluate STRING as a makefile statement.\n"),
    N_("  -f FILE, --file=FILE, --makefile=FILE\n"
       "                              Read FILE as a makefile.\n"),
    N_("  -h, --help                  Print this message and exit.\n"),
    N_("  -i, --ignore-errors         Ignore errors from recipes.\n"),
    N_("  -I DIRECTORY, --include-dir=DIRECTORY\n"
       "                              Search DIRECTORY for included makefiles.\n"),
    N_("  -j [N], --jobs[=N]          Allow N jobs at once; infinite jobs with no arg.\n"),
    N_("  -k, --keep-going            Keep going when some targets can't be made.\n"),
    N_("  -l [N], --load-average[=N], --max-load[=N]\n"
       "                              Don't start multiple jobs unless load is below N.\n"),
    N_("  -L, --check-symlink-times   Use the latest mtime between symlinks and target.\n"),
    N_("  -n, --just-print, --dry-run, --recon\n"
       "                              Don't actually run any recipe; just print them.\n"),
    N_("  -o FILE, --old-file=FILE, --assume-old=FILE\n"
       "                              Consider FILE to be very old and don't remake it.\n"),
    N_("  -p, --print-data-base       Print make's internal database.\n"),
    N_("  -q, --question              Run no recipe; exit status says if up to date.\n"),
    N_("  -r, --no-builtin-rules      Disable the built-in implicit rules.\n"),
    N_("  -R, --no-builtin-variables  Disable the built-in variable settings.\n"),
    N_("  -s, --silent, --quiet       Don't echo recipes.\n"),
    N_("  -S, --no-keep-going, --stop\n"
       "                              Turns off -k.\n"),
    N_("  -t, --touch                 Touch targets instead of remaking them.\n"),
    N_("  -v, --version               Print the version number of make and exit.\n"),
    N_("  -w, --print-directory       Print the current directory.\n"),
    N_("  --no-print-directory        Turn off -w, even if it was turned on implicitly.\n"),
    N_("  -W FILE, --what-if=FILE, --new-file=FILE, --assume-new=FILE\n"
       "                              Consider FILE to be infinitely new.\n"),
    N_("  --warn-undefined-variables  Warn when an undefined variable is referenced.\n"),
};

// The switches beyond the standard ones, listed after the usage text in a block of
// their own; one entry per switch, laid out like the option lines.
static const char *const extension_lines[] = {
    N_("  --explain                   Say why each recipe runs, one line per target.\n"),
    N_("  --timings=FILE              Record every recipe run, sub-makes' too, in FILE:\n"
       "                              a trace (FILE.json) or a timeline page (FILE.html).\n"),
    N_("  --compile-commands[=FILE]   Write the compiler commands of the build to FILE\n"
       "                              (default compile_commands.json).\n"),
    N_("  -O[TYPE], --output-sync[=TYPE]\n"
       "                              Keep the output of parallel jobs apart: TYPE is\n"
       "                              none, line, target (the default) or recurse.\n"),
};

// Writes the banner to standard output at most once per run. Both print_usage and die call it when
// print_version_flag is set, so a run that prints the usage text and then ends through die reaches
// it twice; the second call returns at the guard.
void print_version(void) {
  static int printed = 0;
  if (printed) return;
  // Under -p, die prints the data base listing after this banner on the same stream. The "# "
  // makes each banner line look like a makefile comment, as the listing's own header does;
  // otherwise the prefix is empty and %s adds nothing.
  const char *precede = print_data_base_flag ? "# " : "";
  printf(_("%sZUQ Make %s\n"), precede, version_string);
  printf(_("%sBuilt for %s\n"), precede, make_host);
  // One message covers four lines, so the prefix is passed four times, once for each %s. A line
  // added or removed here, or in a translation, must keep the number of %s and of arguments equal.
  printf(_("%sCopyright (C) 2025 the ZUQ Make developers.\n"
           "%sThis is free software: you may copy, change and share it.\n"
           "%sIt comes with NO WARRANTY, to the extent permitted by law;\n"
           "%snot even for MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.\n"),
         precede, precede, precede, precede);
  printed = 1;
  // Standard output may be buffered when it is not a terminal. Flushing now keeps the banner ahead
  // of text written later to standard error, such as the usage text after a bad switch.
  fflush(stdout);
}

// Prints the whole usage text and returns; ending the run is left to the caller. A nonzero bad
// sends the text to standard error, while zero, for requested help, sends it to standard output,
// where it can be piped.
void print_usage(int bad) {
  FILE *usageto = bad ? stderr : stdout;
  // The banner comes first and goes to standard output even when bad is nonzero, because
  // print_version does not take a stream.
  if (print_version_flag) print_version();
  fprintf(usageto, _("Usage: %s [options] [target] ...\n"), program);
  // The table holds untranslated text that N_ only marks, so each entry is looked up by _ here,
  // when it is printed. fputs takes the line as plain text, so a percent sign in an entry or its
  // translation needs no escaping.
  for (const char *line : usage_lines) fputs(_(line), usageto);
  // The same triple as in the banner, for example "x86_64-pc-linux-gnu" for a 64-bit x86 Linux
  // build.
  fprintf(usageto, _("\nThis program built for %s\n"), make_host);
  fprintf(usageto, _("Report bugs to <%s>\n"), bug_address);
  // The leading newline sets the extension block apart from the standard text above it.
  fputs(_("\nExtensions:\n"), usageto);
  for (const char *line : extension_lines) fputs(_(line), usageto);
}
