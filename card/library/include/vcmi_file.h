/*
 * The one way the library and the tool open, write, rename or remove a file
 * (their own fixed files, logs, lock files, saved configuration and what an
 * operator names). Only regular files are used: a FIFO, socket, device node
 * or link in a file's place is refused at once and left where it is.
 */
#ifndef VCMI_FILE_H
#define VCMI_FILE_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens `path` with `flags` (and `mode` when it creates), adding O_NONBLOCK,
 * O_NOFOLLOW and O_CLOEXEC, and keeps it only when it is a regular file. The
 * descriptor (blocking again unless `flags` asked for O_NONBLOCK), or -1 with
 * errno set: EINVAL for a node of another type, ELOOP for a link, ENXIO for a
 * FIFO opened for writing without a reader or a socket. */
int vcmi_open_regular(const char *path, int flags, unsigned int mode);
/* The same for reading, as a stream; null with errno set. */
FILE *vcmi_fopen_regular(const char *path);
/* 0 when nothing or a regular file is at `path`, else -1 with errno set
 * (EINVAL for a node of another type or a link): checked before a name is
 * removed or renamed over. */
int vcmi_check_regular_or_missing(const char *path);
/* The same two within the open folder `dir` (vcmi_dir.h): `name` is opened
 * or looked at with openat/fstatat, never through a link. */
int vcmi_open_regular_at(int dir, const char *name, int flags, unsigned int mode);
int vcmi_check_regular_or_missing_at(int dir, const char *name);

#ifdef __cplusplus
}
#endif

#endif
