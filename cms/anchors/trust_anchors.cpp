// The configured trust anchors, compiled in from the generated arrays.
#include "trust_anchors.h"

#include "imgcheck_anchors.inc"
