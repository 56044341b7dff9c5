// Turning an expanded recipe line into an argument vector (directly, or through the
// shell when the line needs one) and replacing the child process image with it.
#include "jobs/exec.h"

#include <alloca.h>
#include <ctype.h>
#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string_view>

#include "core/scoped.h"
#include "driver/switches.h"
#include "jobs/commands.h"
#include "jobs/job.h"
#include "reader/rule_record.h"
#include "variables/environment.h"
#include "variables/expand.h"
#include "variables/variable.h"

// Characters that mean something to the shell outside quotes.
static const char sh_chars[] = "#;\"*?[]&|<>(){}$`^~!";

// Words that are shell built-ins when they start a command.
static const char *const sh_cmds[] = {
    ".",     ":",    "break",  "case",   "cd",    "continue", "eval",  "exec",  "exit",   "export",
    "for",   "if",   "login",  "logout", "read",  "readonly", "set",   "shift", "switch", "test",
    "times", "trap", "ulimit", "umask",  "unset", "wait",     "while", nullptr};

static const char *const bourne_shells[] = {"sh",  "bash", "ksh",  "rksh",
                                            "zsh", "ash",  "dash", nullptr};

// 1 when the last path component of `path` names a Bourne-compatible shell.
int is_bourne_compatible_shell(const char *path) {
  if (path == nullptr) return 0;
  const char *slash = strrchr(path, '/');
  const char *bslash = strrchr(path, '\\');
  const char *base = path;
  if (slash && (!bslash || slash > bslash))
    base = slash + 1;
  else if (bslash)
    base = bslash + 1;
  for (const char *const *s = bourne_shells; *s; ++s)
    if (strcmp(base, *s) == 0) return 1;
  return 0;
}

// 1 when `word` is one of the shell's built-in words.
static bool is_sh_cmd(const char *word) {
  for (const char *const *s = sh_cmds; *s; ++s)
    if (strcmp(word, *s) == 0) return true;
  return false;
}

static bool is_sh_char(char c) { return c != '\0' && strchr(sh_chars, c) != nullptr; }

// Splits `line` into words without a shell. Returns the vector (one pointer array and one
// character buffer, argv[0] at the buffer's start), or null with *need_shell set when the
// line needs the shell, or null with *need_shell clear when the line holds no word.
// A newline outside quotes ends the command when `restp` is given (stored there).
static char **split_direct(char *line, char **restp, bool *need_shell) {
  *need_shell = false;
  size_t len = strlen(line);
  char **new_argv = static_cast<char **>(xmalloc((len + 2) * sizeof(char *)));
  char *const buffer = static_cast<char *>(xmalloc(len + 1));
  char *ap = buffer;
  new_argv[0] = ap;
  unsigned int i = 0;
  char instring = 0;
  bool word_has_equals = false, seen_nonequals = false, last_argument_was_empty = false;

  auto shell_needed = [&]() -> char ** {
    free(buffer);
    free(new_argv);
    *need_shell = true;
    return nullptr;
  };

  char *p = line;
  for (; *p != '\0'; ++p) {
    if (instring) {
      if (*p == instring) {
        instring = 0;
        if (ap == new_argv[i]) last_argument_was_empty = true;
      } else if (*p == '\\' && p[1] == '\n') {
        if (instring == '"') {
          ++p;  // the pair vanishes inside double quotes
        } else {
          *ap++ = *p++;
          *ap++ = *p;
        }
      } else if (*p == '\n' && restp != nullptr) {
        *restp = p;
        goto end_of_line;
      } else if (instring == '"' && strchr("\\$`", *p) != nullptr) {
        return shell_needed();
      } else {
        *ap++ = *p;
      }
      continue;
    }

    // Quotes come first: the double quote is also among the shell's characters.
    if (*p == '\'' || *p == '"') {
      instring = *p;
      continue;
    }
    if (is_sh_char(*p)) return shell_needed();
    if (*p == '\n' && one_shell) return shell_needed();

    switch (*p) {
      case '=':
        if (!seen_nonequals) return shell_needed();
        word_has_equals = true;
        *ap++ = '=';
        break;

      case '\\':
        if (p[1] == '\n') {
          ++p;
          if (ap == new_argv[i]) {
            // A continuation before any text of the word: drop the indentation too.
            while (isblank_char(p[1])) ++p;
          }
        } else if (p[1] != '\0') {
          *ap++ = *++p;
        }
        break;

      case '\n':
        if (restp != nullptr) {
          *restp = p;
          goto end_of_line;
        }
        *ap++ = '\n';
        break;

      case ' ':
      case '\t':
        *ap++ = '\0';
        new_argv[++i] = ap;
        last_argument_was_empty = false;
        if (!word_has_equals) seen_nonequals = true;
        word_has_equals = false;
        if (i == 1 && is_sh_cmd(new_argv[0])) return shell_needed();
        while (isblank_char(p[1])) ++p;
        break;

      default:
        *ap++ = *p;
        break;
    }
  }

end_of_line:
  if (instring) return shell_needed();

  // Terminate the last word; it counts when it has text or was an explicit "".
  if (ap > new_argv[i] || last_argument_was_empty) {
    *ap = '\0';
    new_argv[++i] = nullptr;
  } else {
    *ap = '\0';
    new_argv[i] = nullptr;
  }

  if (i == 1 && is_sh_cmd(new_argv[0])) return shell_needed();
  if (i == 0) {
    free(buffer);
    free(new_argv);
    return nullptr;
  }
  return new_argv;
}

// The shell, its flags split at blanks and the line as literal words; used when a SHELL or
// .SHELLFLAGS value would itself need a shell to be split.
static char **literal_shell_argv(const char *shell, const char *shellflags, const char *line,
                                 size_t line_len) {
  std::string_view flags(shellflags ? shellflags : "");
  size_t total = strlen(shell) + 1 + 2 * flags.size() + 2 + line_len + 1;
  size_t nwords = 2 + flags.size() / 2 + 2;
  char **argv = static_cast<char **>(xmalloc(nwords * sizeof(char *)));
  char *buf = static_cast<char *>(xmalloc(total));
  unsigned int n = 0;
  argv[n++] = buf;
  buf = stpcpy(buf, shell) + 1;
  size_t pos = 0;
  while (pos < flags.size()) {
    while (pos < flags.size() && isblank_char(flags[pos])) ++pos;
    size_t start = pos;
    while (pos < flags.size() && !isblank_char(flags[pos])) ++pos;
    if (pos > start) {
      argv[n++] = buf;
      memcpy(buf, flags.data() + start, pos - start);
      buf += pos - start;
      *buf++ = '\0';
    }
  }
  argv[n++] = buf;
  memcpy(buf, line, line_len);
  buf[line_len] = '\0';
  argv[n] = nullptr;
  return argv;
}

// One-shell mode: strips each logical line's leading blanks and - @ + in place.
static void strip_oneshell_prefixes(char *line) {
  char *in = line, *out = line;
  bool at_line_start = true;
  while (*in) {
    if (at_line_start) {
      while (*in == ' ' || *in == '\t' || *in == '-' || *in == '@' || *in == '+') ++in;
      at_line_start = false;
      continue;
    }
    if (*in == '\n') {
      // Escaped when an odd number of backslashes precedes it.
      unsigned int bs = 0;
      for (char *b = out; b > line && b[-1] == '\\'; --b) ++bs;
      if (bs % 2 == 0) at_line_start = true;
    }
    *out++ = *in++;
  }
  *out = '\0';
}

char **construct_command_argv_internal(char *line, char **restp, const char *shell,
                                       const char *shellflags, const char *ifs, int flags,
                                       char **batch_file) {
  (void) flags;
  (void) batch_file;
  if (restp != nullptr) *restp = nullptr;

  while (isblank_char(*line)) ++line;
  if (*line == '\0') return nullptr;

  if (shell == nullptr) shell = default_shell;

  bool direct_ok = strcmp(shell, default_shell) == 0;
  if (direct_ok && ifs != nullptr)
    for (const char *c = ifs; *c; ++c)
      if (*c != ' ' && *c != '\t' && *c != '\n') direct_ok = false;
  if (direct_ok && shellflags != nullptr && strcmp(shellflags, "-c") != 0 &&
      strcmp(shellflags, "-ec") != 0)
    direct_ok = false;

  if (direct_ok) {
    bool need_shell;
    char **argv = split_direct(line, restp, &need_shell);
    if (!need_shell) return argv;
    if (restp != nullptr) *restp = nullptr;
  }

  if (shellflags == nullptr) shellflags = "-c";

  if (one_shell) {
    if (is_bourne_compatible_shell(shell)) strip_oneshell_prefixes(line);
    size_t sl = strlen(shell), fl = strlen(shellflags), ll = strlen(line);
    char **argv = static_cast<char **>(xmalloc(4 * sizeof(char *)));
    char *buf = static_cast<char *>(xmalloc(sl + fl + ll + 3));
    argv[0] = buf;
    memcpy(buf, shell, sl + 1);
    argv[1] = buf + sl + 1;
    memcpy(argv[1], shellflags, fl + 1);
    argv[2] = argv[1] + fl + 1;
    memcpy(argv[2], line, ll + 1);
    argv[3] = nullptr;
    return argv;
  }

  // Escape the line so that splitting "shell flags line" directly gives back the shell,
  // the flags as words, and the whole line as one last word.
  size_t sl = strlen(shell), fl = strlen(shellflags);
  size_t line_len = strlen(line);
  char *new_line = static_cast<char *>(xmalloc(sl + 1 + fl + 1 + line_len * 2 + 1));
  char *ap = new_line;
  memcpy(ap, shell, sl);
  ap += sl;
  *ap++ = ' ';
  memcpy(ap, shellflags, fl);
  ap += fl;
  *ap++ = ' ';
  char *command_start = ap;
  char *p = line;
  for (; *p != '\0'; ++p) {
    if (restp != nullptr && *p == '\n') {
      *restp = p;
      break;
    }
    if (*p == '\\' && p[1] == '\n') {
      *ap++ = '\\';
      *ap++ = '\\';
      *ap++ = '\n';
      ++p;
      continue;
    }
    if (*p == '\\' || *p == '\'' || *p == '"' || isspace(static_cast<unsigned char>(*p)) ||
        is_sh_char(*p))
      *ap++ = '\\';
    *ap++ = *p;
  }
  size_t segment_len = static_cast<size_t>(p - line);
  if (ap == command_start) {
    free(new_line);
    return nullptr;
  }
  *ap = '\0';

  bool need_shell;
  char **argv = split_direct(new_line, nullptr, &need_shell);
  free(new_line);
  if (need_shell || argv == nullptr)
    argv = literal_shell_argv(shell, shellflags, line, segment_len);
  return argv;
}

char **construct_command_argv(char *line, char **restp, struct file *file, int cmd_flags,
                              char **batch_file) {
  char *shell, *shellflags, *ifs;
  {
    scoped_set<int> quiet(warn_undefined_variables_flag, 0);
    shell = allocated_variable_expand_for_file("$(SHELL)", file);
    shellflags = allocated_variable_expand_for_file("$(.SHELLFLAGS)", file);
    ifs = allocated_variable_expand_for_file("$(IFS)", file);
  }

  char **argv =
      construct_command_argv_internal(line, restp, shell, shellflags, ifs, cmd_flags, batch_file);
  free(shell);
  free(shellflags);
  free(ifs);
  return argv;
}

// ---- In the child process ----

// Message formats, translated in the parent so that the child (which may share the
// parent's memory after vfork) does no more than format and write.
static const char *msg_not_found, *msg_shell_not_found, *msg_exec_error;

void prepare_child_messages(void) {
  if (msg_not_found != nullptr) return;
  msg_not_found = _("%s: Command not found");
  msg_shell_not_found = _("%s: Shell program not found");
  msg_exec_error = _("%s%s: %s");
}

// Writes one error line with the program prefix straight to descriptor 2.
static void child_report(const char *fmt, ...) {
  char buf[4096];
  int n;
  if (makelevel == 0)
    n = snprintf(buf, sizeof buf, "%s: ", program);
  else
    n = snprintf(buf, sizeof buf, "%s[%u]: ", program, makelevel);
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) n = 0;
  va_list args;
  va_start(args, fmt);
  int m = vsnprintf(buf + n, sizeof buf - static_cast<size_t>(n) - 1, fmt, args);
  va_end(args);
  if (m < 0) m = 0;
  size_t len = static_cast<size_t>(n) + static_cast<size_t>(m);
  if (len > sizeof buf - 2) len = sizeof buf - 2;
  buf[len++] = '\n';
  ssize_t w;
  size_t off = 0;
  while (off < len && ((w = write(2, buf + off, len - off)) > 0 || errno == EINTR))
    if (w > 0) off += static_cast<size_t>(w);
}

void exec_command(char **argv, char **envp) {
  prepare_child_messages();
  child_access();
  environ = envp;
  execvp(argv[0], argv);

  switch (errno) {
    case ENOENT:
      child_report(msg_not_found, argv[0]);
      break;
    case ENOEXEC: {
      // A file without a known executable format: run it as a shell script.
      const char *shell = getenv("SHELL");
      if (shell == nullptr) shell = default_shell;
      unsigned int argc = 0;
      while (argv[argc] != nullptr) ++argc;
      char **new_argv = static_cast<char **>(alloca((argc + 2) * sizeof(char *)));
      new_argv[0] = const_cast<char *>(shell);
      for (unsigned int i = 0; i <= argc; ++i) new_argv[i + 1] = argv[i];
      execvp(shell, new_argv);
      if (errno == ENOENT)
        child_report(msg_shell_not_found, shell);
      else
        child_report(msg_exec_error, "execvp: ", shell, strerror(errno));
      break;
    }
    default:
      child_report(msg_exec_error, "execvp: ", argv[0], strerror(errno));
      break;
  }
  _exit(127);
}

void child_execute_job(int stdin_fd, int stdout_fd, char **argv, char **envp) {
  if (stdin_fd != 0) dup2(stdin_fd, 0);
  if (stdout_fd != 1) dup2(stdout_fd, 1);
  if (stdin_fd != 0) close(stdin_fd);
  if (stdout_fd != 1) close(stdout_fd);
  exec_command(argv, envp);
}
