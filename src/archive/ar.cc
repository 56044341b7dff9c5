// Archive member references lib(member): recognising and splitting them, member dates,
// touching a member and expanding wildcard member patterns.
#include "archive/ar.h"

#include <fnmatch.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/arscan.h"
#include "core/misc.h"
#include "core/strcache.h"
#include "remake/remake.h"
#include "search/dir.h"

int ar_name(const char *name) {
  const char *p = strchr(name, '(');
  if (p == nullptr || p == name) return 0;
  const char *end = p + strlen(p) - 1;
  if (*end != ')' || end == p + 1) return 0;
  if (p[1] == '(' && end[-1] == ')')
    fatal(NILF, _("attempt to use unsupported feature: `%s'"), name);
  return 1;
}

void ar_parse_name(const char *name, char **arname_p, char **memname_p) {
  char *copy = xstrdup(name);
  char *p = strchr(copy, '(');
  char *end = p + strlen(p) - 1;
  *p = '\0';
  *end = '\0';
  *arname_p = copy;
  *memname_p = p + 1;
}

static long member_date_1(int, const char *mem, int truncated, long, long, long, long date, int,
                          int, unsigned int, const void *name) {
  return ar_name_equal(static_cast<const char *>(name), mem, truncated) ? date : 0;
}

// The archive's record, entered when the archive exists, with its own time stamp known.
static void note_archive(const char *arname, bool enter_always) {
  const char *name = strcache_add(arname);
  struct file *arfile = lookup_file(name);
  if (arfile == nullptr && (enter_always || file_exists_p(name))) arfile = enter_file(name);
  if (arfile != nullptr) f_mtime(arfile, 0);
}

namespace {

// The member dates one scan of an archive found, so that asking for each of many
// members reads the archive once rather than once per member.  A member is found as
// the scan would find it: the first one in archive order whose name matches and whose
// date is not 0.
struct member_dates {
  struct stat st;           // the archive when it was scanned
  struct timespec scanned;  // when it was scanned
  size_t count;             // members seen
  // By the first 15 bytes of the name, for members whose names may have been cut
  // (those before the first long name), and by the whole name for the others; each
  // with the member's place in the archive and its date.
  std::unordered_map<std::string, std::pair<size_t, long>> cut, whole;
};

// A modification made after a scan may carry a time stamp up to this much older than
// the clock read at the scan; an archive changed that recently is scanned again.
const time_t racy_seconds = 2;

bool same_file_state(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

long note_member_date(int, const char *mem, int truncated, long, long, long, long date, int, int,
                      unsigned int, const void *arg) {
  member_dates *md = static_cast<member_dates *>(const_cast<void *>(arg));
  size_t place = md->count++;
  if (date == 0) return 0;
  if (truncated)
    md->cut.emplace(std::string(mem, strnlen(mem, 15)), std::make_pair(place, date));
  else
    md->whole.emplace(mem, std::make_pair(place, date));
  return 0;
}

}  // namespace

// Scans of archives by name, kept for the run.  (Allocated once: it must outlive the
// static destructors run at exit.)
static std::unordered_map<std::string, member_dates> *archive_scans;

// The scan of `arname`, made afresh unless the archive is unchanged since the last one
// and was last modified well before it; null when the archive cannot be examined.
static const member_dates *scanned_archive(const char *arname) {
  struct stat st;
  if (stat(arname, &st) != 0) return nullptr;
  if (archive_scans == nullptr) archive_scans = new std::unordered_map<std::string, member_dates>;
  member_dates &md = (*archive_scans)[arname];
  if (md.scanned.tv_sec != 0 && same_file_state(md.st, st) &&
      st.st_mtim.tv_sec + racy_seconds < md.scanned.tv_sec)
    return &md;
  md = member_dates();
  md.st = st;
  clock_gettime(CLOCK_REALTIME, &md.scanned);
  // Members seen before a damaged header still count, as in a scan that stops there.
  ar_scan(arname, note_member_date, &md);
  return &md;
}

// Forgets the scan of an archive that this program changed itself.
static void forget_archive(const char *arname) {
  if (archive_scans != nullptr) archive_scans->erase(arname);
}

long ar_member_date(const char *name) {
  char *arname, *memname;
  ar_parse_name(name, &arname, &memname);
  note_archive(arname, false);
  long val = -1;
  if (const member_dates *md = scanned_archive(arname)) {
    const char *base = strrchr(memname, '/');
    base = base != nullptr ? base + 1 : memname;
    const std::pair<size_t, long> *found = nullptr;
    auto cut = md->cut.find(std::string(base, strnlen(base, 15)));
    if (cut != md->cut.end()) found = &cut->second;
    auto whole = md->whole.find(base);
    if (whole != md->whole.end() && (found == nullptr || whole->second.first < found->first))
      found = &whole->second;
    if (found != nullptr) val = found->second;
  }
  free(arname);
  return val;
}

long ar_member_date_scan(const char *name) {
  char *arname, *memname;
  ar_parse_name(name, &arname, &memname);
  long val = ar_scan(arname, member_date_1, memname);
  free(arname);
  return val > 0 ? val : -1;
}

int ar_touch(const char *name) {
  char *arname, *memname;
  ar_parse_name(name, &arname, &memname);
  note_archive(arname, true);
  forget_archive(arname);

  int status = 1;
  switch (ar_member_touch(arname, memname)) {
    case 0:
      status = 0;
      break;
    case 1:
      error(NILF, _("touch: Member `%s' does not exist in `%s'"), memname, arname);
      break;
    case -1:
      error(NILF, _("touch: Archive `%s' does not exist"), arname);
      break;
    case -2:
      error(NILF, _("touch: `%s' is not a valid archive"), arname);
      break;
    case -3:
      perror_with_name("touch: ", arname);
      break;
    default:
      error(NILF, _("touch: Bad return code from ar_member_touch on `%s'"), name);
      break;
  }
  free(arname);
  return status;
}

namespace {

struct ar_glob_state {
  const char *arname;
  const char *pattern;
  unsigned int size;
  struct nameseq *chain;
  unsigned int n;
};

}  // namespace

static long ar_glob_match(int, const char *mem, int, long, long, long, long, int, int, unsigned int,
                          const void *arg) {
  ar_glob_state *state = static_cast<ar_glob_state *>(const_cast<void *>(arg));
  if (fnmatch(state->pattern, mem, FNM_PATHNAME | FNM_PERIOD) == 0) {
    struct nameseq *ns = static_cast<struct nameseq *>(alloc_chain_element(state->size));
    std::string name = std::string(state->arname) + "(" + mem + ")";
    ns->name = strcache_add(name.c_str());
    ns->next = state->chain;
    state->chain = ns;
    ++state->n;
  }
  return 0;
}

// Whether a member pattern holds an unquoted wildcard.
static bool glob_pattern_p(const char *pattern) {
  bool open = false;
  for (const char *p = pattern; *p != '\0'; ++p) switch (*p) {
      case '?':
      case '*':
        return true;
      case '\\':
        if (p[1] == '\0') return false;
        ++p;
        break;
      case '[':
        open = true;
        break;
      case ']':
        if (open) return true;
        break;
    }
  return false;
}

struct nameseq *ar_glob(const char *arname, const char *member_pattern, unsigned int size) {
  if (!glob_pattern_p(member_pattern)) return nullptr;

  ar_glob_state state = {arname, member_pattern, size, nullptr, 0};
  ar_scan(arname, ar_glob_match, &state);
  if (state.chain == nullptr) return nullptr;

  std::vector<const char *> names;
  for (struct nameseq *ns = state.chain; ns != nullptr; ns = ns->next) names.push_back(ns->name);
  qsort(names.data(), names.size(), sizeof(const char *), alpha_compare);
  size_t i = 0;
  for (struct nameseq *ns = state.chain; ns != nullptr; ns = ns->next) ns->name = names[i++];
  return state.chain;
}
