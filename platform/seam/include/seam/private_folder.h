// The one rule for reusing a folder that already exists below a root the
// system writes (an export root, a data folder): only a real folder (not a
// link) owned by the effective user and not writable by group or others, so
// nobody else can have placed it or can fill it.
#ifndef SEAM_PRIVATE_FOLDER_H
#define SEAM_PRIVATE_FOLDER_H

#ifdef __cplusplus
extern "C" {
#endif

// 1 when `path` (not followed if it is a link) is such a folder, else 0.
int zentra_is_private_folder(const char *path);

#ifdef __cplusplus
}
#endif

#endif
