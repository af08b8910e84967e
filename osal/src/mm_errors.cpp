// Error and id functions of the OS layer.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "portos.h"

extern "C" {

int mmGetErrorCode(void) { return errno; }

}  // extern "C"
