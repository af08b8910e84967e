// What the interpreter and the common-log parsers read of an element
// besides its numbers.
#ifndef BBOX_PARSERS_BBOX_MODEL_ELEM_H
#define BBOX_PARSERS_BBOX_MODEL_ELEM_H

#include <cstring>
#include <string>

#include "bbox_plaintext.h"

// An element's name as text; a name that fills all 32 bytes has no zero.
inline std::string BboxElemName(const ModelElement &e)
{
    return std::string(e.name, strnlen(e.name, BBOX_ELEM_NAME_LEN));
}

#endif
