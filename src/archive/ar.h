// Archive members as targets: lib(member) references, member time stamps and touching,
// and wildcard member patterns.
#pragma once

#include "files/file.h"

int ar_name(const char *name);
void ar_parse_name(const char *name, char **arname_p, char **memname_p);
// The member's date from its archive, or -1.  Repeated questions about one archive
// read it once while it stays unchanged.
long ar_member_date(const char *name);
// The same, always reading the archive and keeping nothing (safe in a signal handler).
long ar_member_date_scan(const char *name);
int ar_touch(const char *name);
struct nameseq *ar_glob(const char *arname, const char *member_pattern, unsigned int size);
