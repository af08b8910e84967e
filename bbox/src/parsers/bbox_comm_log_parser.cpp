// Loop-buffer, char-log and list-log parsers. Every value is read through
// the byte view of the data it belongs to, so a pointer, length or step
// taken from the device can only select bytes that are there.
#include <cinttypes>
#include <cstring>
#include <string>

#include "bbox_comm_log.h"
#include "bbox_fs.h"
#include "bbox_log.h"
#include "boundsafe.h"
#include "parsers/bbox_bytes.h"
#include "parsers/bbox_model_elem.h"

namespace {

// Turns a ring buffer of log data into text, driven by a table of model elements. The entry point,
// last in the code, walks the table group by group: a loop-buffer group fills a LoopBufT with
// pointers and lengths, and the log groups after it use that header to find their region and its
// reading order. BboxLoopBufParseLog does this common work and hands the bytes to a LogParserT,
// which writes them raw or entry by entry. The loop-buffer group has to come first, since the log
// groups read what it stored.
constexpr size_t kLineSize = 256;

// How one kind of log plugs into BboxLoopBufParseLog. parseFunc may be null and runs before
// saveFunc, which is called twice when the buffer has wrapped; both answer 0 for success and share
// args.
struct LogParserT {
    int32_t (*saveFunc)(const FileHdlT *file, BboxConstBytes data, void *args);
    int32_t (*parseFunc)(BboxConstBytes region, const ModelElemT *group, uint32_t count, void *args);
    void *args;
};

// A value named by an element: `size` bytes at `offset`, or, with size 0,
// the offset itself (a constant).
bool BboxCommLogGetVal(BboxConstBytes data, const ModelElemT &e, uint64_t *val)
{
    // Lets a table supply a value the data does not hold: offset 128 with size 0 yields 128, while
    // offset 128 with size 4 yields the 32-bit number at byte 128.
    if (e.size == 0) {
        *val = e.offset;
        return true;
    }
    return data.ReadLe(e.offset, e.size, val);
}

// A position in an entry: needs a real width.
bool BboxCommLogGetValPos(BboxConstBytes data, const ModelElemT &e, ValPos *pos)
{
    // The value is read as well, so a field that does not fit at the start of the region is
    // refused before the entries are walked. A width of 0 fails too, which leaves size 0 free to
    // mean that the table named no such field.
    uint64_t v = 0;
    if (!data.ReadLe(e.offset, e.size, &v)) {
        return false;
    }
    *pos = ValPos{e.offset, e.size, v};
    return true;
}

// The value of a position inside the entry that starts at `entry`.
bool BboxCommLogGetValSz(BboxConstBytes entry, const ValPos &pos, uint64_t *val)
{
    return entry.ReadLe(pos.offset, pos.size, val);
}

// Returns what BboxSaveBuf2Fs reports; callers compare it with the length they passed to notice a
// short write.
int32_t Save(const FileHdlT *file, const void *data, uint64_t len)
{
    return BboxSaveBuf2Fs(file->path, file->name, data, static_cast<uint32_t>(len), 1);
}

int32_t BboxLoopBufParseHead(LoopBufT *head, const FileHdlT *file, const ModelElemT *group, uint32_t count)
{
    BboxConstBytes area(reinterpret_cast<const uint8_t *>(head->buffer), head->totalLen);
    // One header serves the whole table, so the marks of an earlier group are cleared first.
    // rollback is cleared because its element sets no bit and may be absent, which then means not
    // wrapped.
    head->bitMap = 0;
    head->rollback = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const ModelElemT &e = group[k];
        uint64_t *field = nullptr;
        uint64_t bit = 0;
        switch (e.type) {
            case ELEM_CTRL_LPBF_READ:
                field = &head->readPtr;
                bit = LPBF_BIT_RD_PTR;
                break;
            case ELEM_CTRL_LPBF_WRITE:
                field = &head->writePtr;
                bit = LPBF_BIT_WR_PTR;
                break;
            case ELEM_CTRL_LPBF_SIZE:
                field = &head->bufLen;
                bit = LPBF_BIT_BUFLEN;
                break;
            // Shares its bit with the buffer size, so either element meets the length requirement.
            // BboxLoopBufParseLog has a fallback for whichever of the two is 0.
            case ELEM_CTRL_LPBF_D_SIZE:
                field = &head->dataLen;
                bit = LPBF_BIT_BUFLEN;
                break;
            case ELEM_CTRL_LPBF_ROLLBK:
                field = &head->rollback;
                break;
            default:
                // Output elements may sit among the header fields; they set no bit, and their
                // failure does not fail the header.
                if (e.type >= ELEM_OUTPUT_BIN && e.type < ELEM_OUTPUT_MAX) {
                    (void)BboxPlaintextOutData(file, &e, head->buffer, static_cast<uint32_t>(head->totalLen));
                }
                continue;
        }
        if (!BboxCommLogGetVal(area, e, field)) {
            BBOX_ERR("invalid loopbuffer item[%u][%s]: offset[%u], size[%u], length[%llu].", k, BboxElemName(e).c_str(),
                     e.offset, e.size, static_cast<unsigned long long>(head->totalLen));
            return -1;
        }
        head->bitMap |= bit;
    }
    if (head->bitMap != LPBF_BIT_MASK) {
        BBOX_ERR("loopbuffer header bitmap[%llu] check failed.", static_cast<unsigned long long>(head->bitMap));
        return -1;
    }
    // Equality is allowed, as a pointer may stand just past the last byte. The test against the
    // log region follows in BboxLoopBufParseLog, where the region's size is known.
    if (head->dataLen > head->totalLen || head->bufLen > head->totalLen || head->readPtr > head->totalLen ||
        head->writePtr > head->totalLen) {
        BBOX_WAR("Invalid loopbuffer header: data_len %llu, buf_len %llu, read_ptr %llu, write_ptr %llu, length %llu.",
                 static_cast<unsigned long long>(head->dataLen), static_cast<unsigned long long>(head->bufLen),
                 static_cast<unsigned long long>(head->readPtr), static_cast<unsigned long long>(head->writePtr),
                 static_cast<unsigned long long>(head->totalLen));
        return -1;
    }
    return 0;
}

// Puts the header values into the output file when a group fails, so its reader can still see
// which pointers and lengths were found.
void BboxLoopBufSaveHead(const FileHdlT *file, const LoopBufT *head)
{
    char text[kLineSize] = {0};
    int n = snprintf_s(text, sizeof(text), sizeof(text) - 1,
                       "bad loop buffer head info:\n  readPtr:  0x%llx\n  writePtr: 0x%llx\n  bufLen:   0x%llx\n"
                       "  dataLen:  0x%llx\n  rollback: %llu\n  bitMap:   0x%llx\n  totalLen: 0x%llx\n",
                       static_cast<unsigned long long>(head->readPtr), static_cast<unsigned long long>(head->writePtr),
                       static_cast<unsigned long long>(head->bufLen), static_cast<unsigned long long>(head->dataLen),
                       static_cast<unsigned long long>(head->rollback), static_cast<unsigned long long>(head->bitMap),
                       static_cast<unsigned long long>(head->totalLen));
    if (n < 0) {
        BBOX_ERR("BboxLoopBufFormatHead failed.");
        return;
    }
    int32_t saved = Save(file, text, static_cast<uint64_t>(n));
    if (saved != n) {
        BBOX_ERR("return bad saved len %d(!=%d).", saved, n);
    }
}

int32_t BboxCharLogSaveData(const FileHdlT *file, BboxConstBytes data, void *)
{
    // An empty piece is normal, for example when the read and write pointers are both 0.
    if (data.Empty()) {
        BBOX_INF("charlog data is null, save done.");
        return 0;
    }
    int32_t n = Save(file, data.Data(), data.Size());
    if (n < 0 || static_cast<size_t>(n) != data.Size()) {
        BBOX_ERR("charlog save data failed(%d!=%zu).", n, data.Size());
        return -1;
    }
    return 0;
}

// Fills the ListLogT that BboxListLogSaveData later gets through the same args. Magic, text start
// and step may be constants; the other fields need a real width because they are read again in
// each entry.
int32_t BboxListLogParseHead(BboxConstBytes region, const ModelElemT *group, uint32_t count, void *args)
{
    ListLogT *head = static_cast<ListLogT *>(args);
    head->buffer = reinterpret_cast<const char *>(region.Data());
    head->totalLen = region.Size();
    head->bitMap = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const ModelElemT &e = group[k];
        bool ok = true;
        switch (e.type) {
            case ELEM_CTRL_LSTLOG_MAGIC:
                ok = BboxCommLogGetVal(region, e, &head->magic);
                head->bitMap |= LSTLOG_BIT_MAGIC;
                break;
            case ELEM_CTRL_LSTLOG_CHECK:
                ok = BboxCommLogGetValPos(region, e, &head->chkPoint);
                head->bitMap |= LSTLOG_BIT_CHECK;
                break;
            case ELEM_CTRL_LSTLOG_STRPTR:
                ok = BboxCommLogGetVal(region, e, &head->strPtr);
                head->bitMap |= LSTLOG_BIT_STR_START;
                break;
            // Sets no bit, so it may be left out; the save step then takes the length from another
            // field.
            case ELEM_CTRL_LSTLOG_STRLEN:
                ok = BboxCommLogGetValPos(region, e, &head->strLen);
                break;
            case ELEM_CTRL_LSTLOG_BUFLEN:
                ok = BboxCommLogGetValPos(region, e, &head->strBufLen);
                head->bitMap |= LSTLOG_BIT_SBUF_LENG;
                break;
            case ELEM_CTRL_LSTLOG_NEXT:
                ok = BboxCommLogGetValPos(region, e, &head->nextHead);
                head->bitMap |= LSTLOG_BIT_NEXT_HEAD;
                break;
            case ELEM_CTRL_LSTLOG_STEP:
                ok = BboxCommLogGetVal(region, e, &head->headStep);
                head->bitMap |= LSTLOG_BIT_HEAD_STEP;
                break;
            default:
                break;
        }
        if (!ok) {
            BBOX_ERR("invalid listlog item[%u][%s]: offset[%u], size[%u], length[%llu].", k, BboxElemName(e).c_str(),
                     e.offset, e.size, static_cast<unsigned long long>(head->totalLen));
            return -1;
        }
    }
    if (head->bitMap != LSTLOG_BIT_MASK) {
        BBOX_ERR("listLog header bitmap[%llu] check failed.", static_cast<unsigned long long>(head->bitMap));
        return -1;
    }
    // headStep is a divisor in BboxListLogGetValidNextStep and the smallest move of the walk, so 0
    // has to be stopped here. A strPtr at or past the end would leave no entry room for text.
    if (head->strPtr >= head->totalLen || head->headStep == 0 || head->headStep > head->totalLen) {
        BBOX_WAR("Invalid listLog header: strPtr 0x%llx, headStep 0x%llx, totalLen 0x%llx.",
                 static_cast<unsigned long long>(head->strPtr), static_cast<unsigned long long>(head->headStep),
                 static_cast<unsigned long long>(head->totalLen));
        return -1;
    }
    return 0;
}

// Follows a link only if it is a nonzero multiple of headStep, which keeps the walk aligned and
// moving: with headStep 16, a next of 48 gives 48, while 40 and 0 both give 16.
uint64_t BboxListLogGetValidNextStep(uint64_t next, uint64_t headStep)
{
    return (next != 0 && next % headStep == 0) ? next : headStep;
}

// Walks one piece of the region and writes the text of the entries whose check field holds the
// magic. Where it does not match, the walk moves on by headStep and so can pick up entries again
// after a stretch of other bytes. The result is that of the last entry looked at, except that a
// failed write ends the walk at once.
int32_t BboxListLogSaveData(const FileHdlT *file, BboxConstBytes data, void *args)
{
    const ListLogT *head = static_cast<const ListLogT *>(args);
    const ValPos &nextField = head->nextHead.size != 0 ? head->nextHead : head->strBufLen;
    const ValPos &lenField =
        head->strLen.size != 0 ? head->strLen : (head->strBufLen.size != 0 ? head->strBufLen : head->nextHead);
    // The buffer length does not count the bytes in front of the text, so strPtr is added: strPtr
    // 16 and a buffer length of 48 make 64, a valid step when headStep is 32.
    uint64_t extra = head->nextHead.size == 0 ? head->strPtr : 0;
    // Invariant at the top of every pass: entry + remaining == data size, so
    // an entry never starts outside the data.
    uint64_t remaining = data.Size();
    uint64_t entry = 0;
    uint64_t step = 0;
    int32_t ret = 0;
    while (remaining > head->strPtr) {
        // Applies the step chosen by the previous pass, 0 at first; remaining was already lowered
        // by it at the bottom of the loop.
        entry += step;
        step = head->headStep;
        BboxConstBytes cur = data.Clip(entry, remaining);
        uint64_t check = 0;
        if (!BboxCommLogGetValSz(cur, head->chkPoint, &check)) {
            ret = -1;
        } else if (check != head->magic) {
            ret = 0;
        } else {
            uint64_t len = 0;
            // The loop condition keeps this subtraction from wrapping. The length must stay below
            // the room after strPtr: with 100 bytes remaining and strPtr 20, 79 is accepted and 80
            // is not.
            if (!BboxCommLogGetValSz(cur, lenField, &len) || len >= remaining - head->strPtr) {
                BBOX_ERR("listlog get strLen failed, len %lld, start %llu, offset %u, size %u, val %llu.",
                         static_cast<long long>(remaining), static_cast<unsigned long long>(entry), lenField.offset,
                         lenField.size, static_cast<unsigned long long>(len));
                ret = -1;
            } else {
                BboxConstBytes text = cur.Clip(head->strPtr, len);
                const void *nul = text.Empty() ? nullptr : std::memchr(text.Data(), 0, text.Size());
                size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - text.Data())
                                          : text.Size();
                // An entry without text writes nothing, but its link is still followed.
                if (n != 0) {
                    int32_t saved = Save(file, text.Data(), n);
                    if (saved < 0 || static_cast<size_t>(saved) != n) {
                        BBOX_ERR("listlog save data failed(%d!=%zu).", saved, n);
                        return -1;
                    }
                }
                uint64_t next = 0;
                if (!BboxCommLogGetValSz(cur, nextField, &next)) {
                    BBOX_ERR("listlog get nextHead fail, len %lld, offset %u, size %u.",
                             static_cast<long long>(remaining), nextField.offset, nextField.size);
                    ret = -1;
                } else {
                    ret = 0;
                    // A sum that wraps is no multiple worth following.
                    uint64_t sum = extra + next;
                    step = BboxListLogGetValidNextStep(sum < next ? 0 : sum, head->headStep);
                }
            }
        }
        if (step >= remaining) {
            break;
        }
        remaining -= step;
    }
    return ret;
}

// The log region of a char-log or list-log group, saved in reading order.
int32_t BboxLoopBufParseLog(const FileHdlT *file, const LoopBufT *head, const ModelElemT *group, uint32_t count,
                            const LogParserT &parser)
{
    const ModelElemT &first = group[0];
    uint64_t space = head->bufLen != 0 ? head->bufLen : head->totalLen;
    // The header's data length can shrink the region but not grow it: with maxSize 1000, 300 gives
    // 300, 2000 gives 1000, and 0 counts as not given.
    uint64_t regionLen = (head->dataLen != 0 && head->dataLen < first.maxSize) ? head->dataLen : first.maxSize;
    BboxConstBytes area(reinterpret_cast<const uint8_t *>(head->buffer), head->totalLen);
    BboxConstBytes region;
    if (static_cast<uint64_t>(first.offset) + regionLen > space || !area.Sub(first.offset, regionLen, &region)) {
        BBOX_ERR("log offset %u len %llu out of buffer length %llu.", first.offset,
                 static_cast<unsigned long long>(regionLen), static_cast<unsigned long long>(space));
        return -1;
    }
    // The pointers count from the start of the region; this test keeps the subtractions below from
    // wrapping.
    if (head->readPtr > regionLen || head->writePtr > regionLen) {
        BBOX_ERR("log read_ptr %llu, write_ptr %llu out of data length %llu.",
                 static_cast<unsigned long long>(head->readPtr), static_cast<unsigned long long>(head->writePtr),
                 static_cast<unsigned long long>(regionLen));
        return -1;
    }
    char line[kLineSize] = {0};
    int n = sprintf_s(line, sizeof(line), "%s:\n", BboxElemName(first).c_str());
    if (n < 0) {
        BBOX_ERR("sprintf_s failed.");
    } else if (Save(file, line, static_cast<uint64_t>(n)) != n) {
        BBOX_ERR("save [%s] to file failed.", line);
    }
    // Sees the whole region before a piece of it is saved, because the save function depends on
    // the header filled here.
    if (parser.parseFunc != nullptr && parser.parseFunc(region, group, count, parser.args) != 0) {
        BBOX_ERR("parse log function return failed.");
        return -1;
    }
    uint64_t rd = head->readPtr;
    uint64_t wr = head->writePtr;
    // A wrapped buffer is read from the higher pointer to the end, then from the start to the
    // write pointer. In a region of 100 with read 60 and write 40, bytes 60 to 99 come first, then
    // 0 to 39; with read 30 the first piece starts at 40. Each piece is saved on its own, so a
    // list-log walk starts afresh in the second.
    if (head->rollback != 0) {
        uint64_t p = rd > wr ? rd : wr;
        if (parser.saveFunc(file, region.Clip(p, regionLen - p), parser.args) != 0 ||
            parser.saveFunc(file, region.Clip(0, wr), parser.args) != 0) {
            return -1;
        }
        return 0;
    }
    if (rd < wr) {
        return parser.saveFunc(file, region.Clip(rd, wr - rd), parser.args);
    }
    // With the read pointer at or past the write pointer and no rollback, the read pointer is
    // ignored: read 70 and write 20 save bytes 0 to 19.
    return parser.saveFunc(file, region.Clip(0, wr), parser.args);
}

}  // namespace

// Returns the position of the first element it did not take, so the caller can go on behind the
// log groups, or -1. The buffer must be writable, as string elements in a header group are
// terminated in place.
int32_t BboxCommLogParseData(const FileHdlT *fileHdl, const ModelElemT *table, uint32_t num, char *buffer,
                             uint32_t length)
{
    BBOX_CHK_NULL_PTR(fileHdl, return -1);
    BBOX_CHK_NULL_PTR(table, return -1);
    BBOX_CHK_NULL_PTR(buffer, return -1);
    if (length == 0) {
        BBOX_ERR("Invalid parameter [length](%u).", length);
        return -1;
    }
    if (num == 0 || table[0].type != ELEM_FEATURE_LOOPBUF) {
        BBOX_ERR("Invalid parameter [(s32)table[0].type](%d).", num == 0 ? -1 : static_cast<int32_t>(table[0].type));
        return -1;
    }
    LoopBufT head{};
    head.buffer = buffer;
    head.totalLen = length;
    uint32_t i = 0;
    while (i < num) {
        const ModelElemT &e = table[i];
        // Summed in 64 bits so that it cannot wrap. An element at 0 with index offset 1 and count
        // 5 owns elements 1 to 5, and the next group starts at 6.
        uint64_t end = static_cast<uint64_t>(i) + e.indexOffset + e.indexCnt;
        if (end > num) {
            BBOX_ERR("loop buffer item offset %u, count %u, out of range %u", e.indexOffset, e.indexCnt, num - i);
            return -1;
        }
        if (e.type != ELEM_FEATURE_LOOPBUF && e.type != ELEM_FEATURE_CHARLOG && e.type != ELEM_FEATURE_LISTLOG) {
            break;
        }
        // A group must hold its elements: an empty one would never move the
        // walk on.
        if (e.indexCnt == 0) {
            BBOX_ERR("loop buffer item offset %u, count %u, out of range %u", e.indexOffset, e.indexCnt, num - i);
            return -1;
        }
        const ModelElemT *group = &table[i + e.indexOffset];
        int32_t ret;
        if (e.type == ELEM_FEATURE_LOOPBUF) {
            ret = BboxLoopBufParseHead(&head, fileHdl, group, e.indexCnt);
        } else if (e.type == ELEM_FEATURE_CHARLOG) {
            ret = BboxLoopBufParseLog(fileHdl, &head, group, e.indexCnt, LogParserT{BboxCharLogSaveData, nullptr, nullptr});
        } else {
            // A fresh header for each list log, so that no field of an earlier one is taken for
            // its own.
            ListLogT list{};
            ret = BboxLoopBufParseLog(fileHdl, &head, group, e.indexCnt,
                                      LogParserT{BboxListLogSaveData, BboxListLogParseHead, &list});
        }
        if (ret != 0) {
            BboxLoopBufSaveHead(fileHdl, &head);
            return -1;
        }
        i = static_cast<uint32_t>(end);
    }
    return static_cast<int32_t>(i);
}
