// The tool's own file functions: range reads and whole-file reads, a write
// that never follows a link at the file itself, the directory part of a
// path, removal of files and trees, and the advisory lock files that keep
// two invocations from resetting chips at the same time.
//
// Every function returns a tool code (0, -9001 bad argument or path, -9004
// a bounded copy failed, -9005 internal failure, -9014 file access failed),
// logs its failures in the card library's log and keeps no state.
#ifndef NPU_FILE_OPERATE_H
#define NPU_FILE_OPERATE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Reads `len` bytes at byte `offset` of an existing file into `buf`
// (`buf_len` bytes). A length past the buffer or past the end of the file,
// and a read of nothing, fail with -9014.
int get_file_data(const char *path, void *buf, uint32_t buf_len, uint32_t offset, uint32_t len);

// Creates or truncates the file and writes the first `len` of `data_len`
// bytes. The file ends with mode 0600. Its directory must exist; a link in
// the file's own place is refused, never followed.
int write_data_to_file(const char *path, const void *data, uint32_t data_len, uint32_t len);

// The rule of every file the tool writes: opened in the canonical form of
// its directory under its own name with O_WRONLY|O_CREAT|O_TRUNC|O_NOFOLLOW
// (a link there is refused), `len` bytes written, `mode` set on the open
// descriptor. -9005 for a path whose directory does not resolve, -9014 when
// the file can not be opened or written.
int npu_write_file(const char *path, const void *data, uint32_t len, mode_t mode);

// The directory part of an existing path's canonical form, with its final
// "/" ("/" for a file directly under the root).
int get_file_directory(const char *path, char *dir, uint32_t dir_size);

// Removes one file or empty directory; a failure is only logged.
void remove_file(const char *path);

// Removes a directory and everything under it, contents first, each level
// reached by descriptor without following links (a link is removed as a
// name); -9014 when nothing is there or a removal failed (logged; the walk
// goes on past it).
int remove_directory_tree(const char *path);

// Reads exactly `len` bytes of `fd` at `offset`; false on an error, an
// early end or a length of 0.
bool npu_read_all(int fd, void *data, size_t len, off_t offset);

// Reads a whole non-empty file of at most `buf_len` bytes and reports the
// count read.
int read_file_to_buf(const char *path, void *buf, uint32_t buf_len, uint32_t *count);

// Makes sure `dir` exists (created with mode 0700), creates or opens
// `dir`/`name` (a link there is refused) and gives its descriptor; the file
// ends with mode 0400. Lock files stay after use.
int npu_create_lock_file(const char *dir, const char *name, int *fd);
// The same within the open folder `dir`, which the caller reached by
// descriptor (vcmi_dir.h).
int npu_create_lock_file_at(int dir, const char *name, int *fd);

// Takes the exclusive record lock on the whole file: `cycles` rounds of 100
// non-blocking tries, 1 ms apart. -9005 when every round is refused (or for
// 0 rounds); the descriptor stays open then.
int npu_set_file_lock(int fd, uint32_t cycles);

// Releases the lock and closes the descriptor; a negative one is only logged.
void npu_set_file_unlock(int fd);

#endif
