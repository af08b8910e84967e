/*
 * Folders below a root that the library and the tool make, prune, enter or
 * write in as root (the operator's log folder and its card folders, the
 * work, CSR, MCU log and lock folders under /run, the CRL store under /etc,
 * /home/data/iqz). The root is opened once; every folder and file below it
 * is reached from its parent's descriptor, so a link planted anywhere below
 * the root is refused, never followed, and nothing is made, written, pruned
 * or given a mode through it. A folder path that ends in '/' is never
 * checked: the final name is always opened with O_NOFOLLOW.
 */
#ifndef VCMI_DIR_H
#define VCMI_DIR_H

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of vcmi_dir_open_child. */
#define VCMI_DIR_CREATE 1 /* make the folder when it is missing */
#define VCMI_DIR_OWNED 2  /* an existing folder must be the effective user's */

/* Opens the folder `path` (trailing '/' dropped first) with
 * O_DIRECTORY|O_NOFOLLOW|O_CLOEXEC. The descriptor, or -1 with errno set:
 * ELOOP for a link, ENOTDIR for anything but a folder (a FIFO is never
 * waited on), ENOENT when nothing is there, EINVAL for a path whose last
 * name is "." or "..". */
int vcmi_dir_open(const char *path);

/* Opens a fixed folder of the host (/run, /etc, /home/data, "/"), a root
 * below which nothing is followed; the root itself may be a link to a
 * folder (only root can change it), which is followed. The descriptor, or
 * -1 with errno. */
int vcmi_root_open(const char *path);

/* The folder `name` (one name, no '/') in the open folder `parent`.
 * With VCMI_DIR_CREATE a missing one is made with `mode` (and *made set to
 * 1 when `made` is given); what is there already must be a real folder: a
 * link to a folder elsewhere (ELOOP), a FIFO, a plain file or another node
 * (ENOTDIR) is refused and left in place, and with VCMI_DIR_OWNED one of
 * another user is refused too (EPERM). The descriptor or -1 with errno. */
int vcmi_dir_open_child(int parent, const char *name, int flags, unsigned int mode, int *made);

/* vcmi_root_open of `root`, then vcmi_dir_open_child for each '/'-separated
 * name of `below` (empty names skipped; "." and ".." refused with EINVAL),
 * with the same flags and mode at every level. */
int vcmi_dir_open_path(const char *root, const char *below, int flags, unsigned int mode);

/* Removes `name` from the open folder `dir`: a folder with everything below
 * it (each level reached from its parent's descriptor, links removed as
 * names, never followed), anything else as a name. 0, or -1 with errno of
 * the first removal that failed (the walk goes on past it). */
int vcmi_remove_tree_at(int dir, const char *name);

/* Removes every entry of the open folder `dir` as vcmi_remove_tree_at does,
 * keeping the folder itself. */
int vcmi_empty_dir_at(int dir);

#ifdef __cplusplus
}
#endif

#endif
