// The data-model tables of this chip edition: the element arrays that
// describe the black-box records (boot, low-power, BIOS, HDR snapshot), the
// table map and the module map. Constant data built into the program.
#ifndef BBOX_DATA_MODEL_H
#define BBOX_DATA_MODEL_H

#include "bbox_plaintext.h"

// The first row of the table map (ends with the row whose fname is null).
const BboxPlaintextTableMap *BboxGetDataModelMap();
// The first row of the module map (ends with the row of core 37).
const BboxPlaintextModuleMap *BboxGetModuleTypeMap();

#endif
