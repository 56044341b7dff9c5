// Archive members as targets: lib(member) references, member time stamps and touching.
#pragma once

#include "files/file.h"

int ar_name(const char *name);
void ar_parse_name(const char *name, char **arname_p, char **memname_p);
int ar_touch(const char *name);
file_timestamp ar_member_date(const char *name);
