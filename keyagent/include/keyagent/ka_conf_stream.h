// Line reader of the agent's INI configuration over an open stream. It runs
// before the file's integrity value is checked (the log settings), so it
// accepts any number of blanks around "=".
#ifndef KEYAGENT_KA_CONF_STREAM_H
#define KEYAGENT_KA_CONF_STREAM_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0 found and non-empty; 1 not found, empty or rewind failed; 1000 a line
// without its newline (or longer than 4096 characters); 1001 the section
// ended before the key; 73 the value does not fit out.
int ConfigGetString(const char *section, const char *key, FILE *file, char *out, uint32_t size);
int ConfigGetInteger(const char *section, const char *key, FILE *file, int32_t *out);

#ifdef __cplusplus
}
#endif

#endif
