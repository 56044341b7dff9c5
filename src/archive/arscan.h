// Reading archive files in the common "ar" format and patching a member's date in place.
#pragma once

// Called for each member: descriptor, name, truncation flag, header offset, data offset,
// size, date, uid, gid, mode, the caller's argument; a nonzero result ends the scan.
typedef long (*ar_member_func_t)(int desc, const char *mem, int truncated, long hdrpos,
                                 long datapos, long size, long date, int uid, int gid,
                                 unsigned int mode, const void *arg);

long ar_scan(const char *archive, ar_member_func_t function, const void *arg);
int ar_name_equal(const char *name, const char *mem, int truncated);
long ar_member_pos(int desc, const char *mem, int truncated, long hdrpos, long datapos, long size,
                   long date, int uid, int gid, unsigned int mode, const void *name);
int ar_member_touch(const char *arname, const char *memname);
