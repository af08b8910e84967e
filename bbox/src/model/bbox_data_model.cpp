// Lookups in the data-model maps.
#include "bbox_data_model.h"
#include "bbox_log.h"

// Stops at the row whose fname is null, so a real row without a file name would hide all rows
// after it. The first match wins.
const BboxPlaintextTableMap *BboxPlaintextGetMap(uint32_t type)
{
    for (const BboxPlaintextTableMap *row = BboxGetDataModelMap(); row->fname != nullptr; ++row) {
        if (row->type == type) {
            return row;
        }
    }
    return nullptr;
}

const char *BboxPlaintextGetFname(uint32_t type)
{
    const BboxPlaintextTableMap *row = BboxPlaintextGetMap(type);
    return row != nullptr ? row->fname : nullptr;
}

uint32_t BboxPlaintextGetType(uint8_t coreid, uint32_t dataParseType)
{
    // BBOX_MODULE_MAP_END marks the end of the module map, so it can't be looked up as a core.
    if (coreid >= BBOX_MODULE_MAP_END) {
        BBOX_ERR("Invalid parameter [coreid](%u).", static_cast<unsigned>(coreid));
        return PLAINTEXT_TABLE_NONE;
    }
    for (const BboxPlaintextModuleMap *row = BboxGetModuleTypeMap(); row->coreid != BBOX_MODULE_MAP_END; ++row) {
        if (row->coreid != coreid) {
            continue;
        }
        if (dataParseType == COMMON_LOG_TYPE) {
            return row->logType;
        }
        // Any dataParseType other than the two tested selects startType, unknown values included.
        return dataParseType == NORMAL_DATA_TYPE ? row->normalType : row->startType;
    }
    return PLAINTEXT_TABLE_NONE;
}
