/*
 * The card library's log files: one per level and user, each line
 * "[date time][tid][user][remote][file,function,line]:text", rotated into one
 * backup at 4 MiB. Every library and tool message goes through
 * vcmi_log_write, normally by the VCMI_LOG_* macros, which add the
 * "[%s,%s,%d]:" lead with the source file, function and line and the "\r\n"
 * line end.
 */
#ifndef VCMI_LOG_H
#define VCMI_LOG_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VCMI_LOG_LEVEL_ERR "LOG_ERR"
#define VCMI_LOG_LEVEL_OP "LOG_OP"
#define VCMI_LOG_LEVEL_INFO "LOG_INFO"

#define VCMI_LOG_DIR_MAX 128         /* the log directory text, terminator included */
#define VCMI_LOG_PATH_MAX 4097       /* a live or backup file path */
#define VCMI_LOG_MSG_MAX 4096        /* one formatted message */
#define VCMI_LOG_ROTATE_SIZE 4194304 /* a file is rotated before it would pass this size */
#define VCMI_REMOTE_IP_LEN 20

void vcmi_log_write(const char *level, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* Appends one message with the line prefix, rotating the file first when the
 * message would take it past VCMI_LOG_ROTATE_SIZE. */
void vcmi_log_record(const char *live_path, const char *backup_path, const char *message);

int vcmi_get_log_dir(char *dir, size_t dir_len);
int vcmi_mkdir_recursive(const char *dir);
void vcmi_restrict_log_dir_mode(const char *dir);
void vcmi_get_remote_ip(char *ip, size_t ip_len);
int vcmi_is_valid_ip_text(const char *text);
int vcmi_is_glint_or_qzo_board(void);
int vcmi_gettid(void);

#ifdef __cplusplus
}
#endif

#ifdef __FILE_NAME__
#define VCMI_FILE_NAME __FILE_NAME__
#else
#define VCMI_FILE_NAME __FILE__
#endif

#define VCMI_LOG(level, fmt, ...) \
    vcmi_log_write(level, "[%s,%s,%d]:" fmt "\r\n", VCMI_FILE_NAME, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define VCMI_LOG_ERR(fmt, ...) VCMI_LOG(VCMI_LOG_LEVEL_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VCMI_LOG_OP(fmt, ...) VCMI_LOG(VCMI_LOG_LEVEL_OP, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VCMI_LOG_INFO(fmt, ...) VCMI_LOG(VCMI_LOG_LEVEL_INFO, fmt __VA_OPT__(, ) __VA_ARGS__)

#endif
