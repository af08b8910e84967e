// Moving a text buffer's contents into a dump file.
#include "bbox_common.h"
#include "bbox_fs.h"
#include "bbox_log.h"

int32_t BboxDataSave2FS(BboxDataInfo *info, const char *path, const char *fileName)
{
    BBOX_CHK_NULL_PTR(info, return -1);
    BBOX_CHK_NULL_PTR(info->buffer, return -1);
    int32_t ret = 0;
    if (info->used != 0) {
        ret = BboxSaveBuf2Fs(path, fileName, info->buffer, static_cast<uint32_t>(info->used), 1) < 0 ? -1 : 0;
    }
    (void)BboxDataReinit(info);
    return ret;
}
