/* The OS layer's whole interface: the functions prefixed mm. */
#ifndef PORTOS_H
#define PORTOS_H

#include "mm_base.h"
#include "mm_thread.h"
#include "mm_socket.h"
#include "mm_file.h"
#include "mm_sys.h"

#endif /* PORTOS_H */
