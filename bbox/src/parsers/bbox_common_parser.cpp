// The data-model interpreter. Every read of the data goes through the byte
// view of the range being walked; a table jump, a compared value or a loop
// block may reach past its own range (the HDR tables rely on that) but is
// always cut to the buffer the outermost run was given.
#include <cstring>
#include <string>

#include "bbox_comm_log.h"
#include "bbox_common.h"
#include "bbox_data_model.h"
#include "bbox_fs.h"
#include "bbox_log.h"
#include "bbox_plaintext.h"
#include "bbox_rdr.h"
#include "boundsafe.h"
#include "parsers/bbox_bytes.h"
#include "parsers/bbox_model_elem.h"

namespace {

// Prints a binary buffer as text files by interpreting tables of model elements. The entry points
// set up a RunCtx for the buffer and start a walk, which sends each element by its type range to
// the output, feature or control code. Control elements can start another walk with another table
// on a part of the buffer, so tables nest while sharing the context's buffer and depth count. A
// handler answers a negative number for failure, or how many further elements it used up, and the
// walk steps past those.
constexpr uint32_t kOutputEnd = ELEM_OUTPUT_MAX;
constexpr uint32_t kFeatureFirst = ELEM_FEATURE_TYPE;
constexpr uint32_t kFeatureLast = ELEM_FEATURE_MAX - 1;
constexpr uint32_t kCtrlFirst = ELEM_CTRL_TYPE;
constexpr uint32_t kCtrlLast = ELEM_CTRL_MAX - 1;
// The highest type CtrlCompare accepts for the element after a comparison; its distance from
// ELEM_CTRL_COMPARE serves as the condition mask.
constexpr uint32_t kJumpLast = 8472;
// Limits the search of CtrlSwitch for its default to positions 1 to 9 after the switch.
constexpr uint32_t kSwitchReach = 10;
constexpr uint32_t kDivideWidth = 52;
constexpr uint32_t kDivideNameColumn = 20;
constexpr uint32_t kDivideNameMax = 15;
constexpr uint32_t kHexMaxBytes = 32;
constexpr uint32_t kRegBlockMax = 65536;
constexpr uint32_t kRegLineMax = 4095;
constexpr uint32_t kNameLineSize = 32;
constexpr uint32_t kConstLineSize = 34;
constexpr size_t kHexTextSize = 1024;
constexpr size_t kLineTextSize = 256;

// One outermost run: its folder, the buffer it was given and how many walks
// are active inside it.
struct RunCtx {
    const char *logPath;
    // Nested ranges are cut from this view, which is what lets PosInOuter turn a range back into
    // an offset.
    BboxBytes outer;
    uint32_t depth;
    const BboxPlaintextTableMap *extra;  // consulted before the product's map
};

// The extra rows end at the first one without a file name. A matching extra row hides the
// product's row of the same type.
const BboxPlaintextTableMap *FindMap(const RunCtx &ctx, uint32_t type)
{
    for (const BboxPlaintextTableMap *row = ctx.extra; row != nullptr && row->fname != nullptr; ++row) {
        if (row->type == type) {
            return row;
        }
    }
    return BboxPlaintextGetMap(type);
}

// A failed write is not passed on, so a table run continues without the lost text.
void Append(const FileHdlT &file, const void *data, size_t len)
{
    if (len != 0) {
        (void)BboxSaveBuf2Fs(file.path, file.name, data, static_cast<uint32_t>(len), 1);
    }
}

void AppendText(const FileHdlT &file, const std::string &text)
{
    Append(file, text.data(), text.size());
}

// Appends the text buffer and makes it empty again.
void AppendData(const FileHdlT &file, BboxDataInfo *info)
{
    (void)BboxDataSave2FS(info, file.path, file.name);
}

bool IsValueWidth(uint32_t size)
{
    return size == 1 || size == 2 || size == 4 || size == 8;
}

// ---------------------------------------------------------------- output

int32_t OutString(const FileHdlT &file, const ModelElement &e, BboxBytes data, bool ownLine)
{
    // OutData has checked that the offset lies inside the data, so rest is at least 1 and n is 0
    // only when maxSize is 0.
    uint64_t rest = data.Size() - e.offset;
    uint64_t n = rest < e.maxSize ? rest : e.maxSize;
    uint8_t *field = data.Ptr(e.offset, n == 0 ? 1 : n);
    // Overwrites the field's last byte in the caller's buffer: a field of 16 bytes shows at most
    // 15 characters, and a later element that reads this byte sees 0. With maxSize 0 the first
    // byte is cleared instead.
    field[n == 0 ? 0 : n - 1] = 0;
    size_t textLen = n == 0 ? 0 : strnlen(reinterpret_cast<const char *>(field), n);
    std::string name = BboxElemName(e);
    if (textLen == 0) {
        AppendText(file, name + ": no available information.\n");
        return 0;
    }
    std::string line = name + (ownLine ? ":\n" : ": ");
    line.append(reinterpret_cast<const char *>(field), textLen);
    if (field[textLen - 1] != '\n') {
        line.push_back('\n');
    }
    AppendText(file, line);
    return 0;
}

// Shows the bytes in buffer order, not as a number, and stops after 32: a size of 40 gives 64
// digits. The text is saved only when each print succeeded, but its buffer is released either way.
int32_t OutHex(const FileHdlT &file, const ModelElement &e, BboxBytes data)
{
    BboxDataInfo info{};
    if (BboxDataInit(&info, kHexTextSize) != 0) {
        return -1;
    }
    int32_t ret = BboxDataPrint(&info, "%-32s: ", BboxElemName(e).c_str());
    uint32_t count = e.size < kHexMaxBytes ? e.size : kHexMaxBytes;
    for (uint32_t i = 0; i < count && ret == 0; ++i) {
        uint8_t b = 0;
        (void)data.U8(static_cast<uint64_t>(e.offset) + i, &b);
        ret = BboxDataPrint(&info, "%02x", static_cast<unsigned>(b));
    }
    if (ret == 0) {
        ret = BboxDataPrint(&info, "\n");
    }
    if (ret == 0) {
        AppendData(file, &info);
    }
    (void)BboxDataClear(&info);
    return ret;
}

// Reads the field as a little-endian number; a size other than 1, 2, 4 or 8 fails the element.
int32_t OutInt(const FileHdlT &file, const ModelElement &e, BboxBytes data)
{
    uint64_t value = 0;
    if (BboxGetValWithSize(data.Ptr(e.offset, e.size), e.size, &value) != 0) {
        BBOX_ERR("get value with size(%u) failed.", e.size);
        return -1;
    }
    BboxDataInfo info{};
    if (BboxDataInit(&info, kLineTextSize) != 0) {
        return -1;
    }
    int32_t ret = BboxDataPrint(&info, "%-32s: 0x%llx\n", BboxElemName(e).c_str(), static_cast<unsigned long long>(value));
    if (ret == 0) {
        AppendData(file, &info);
    }
    (void)BboxDataClear(&info);
    return ret;
}

// "<name>:\n" formed in 32 bytes: a name of 30 or more characters does not
// fit and the line is left out.
void OutNameLine(const FileHdlT &file, const ModelElement &e)
{
    char line[kNameLineSize] = {0};
    std::string name = BboxElemName(e);
    if (snprintf_s(line, sizeof(line), sizeof(line) - 1, "%s:\n", name.c_str()) < 0) {
        BBOX_ERR("snprintf_s %s error", name.c_str());
        return;
    }
    Append(file, line, strlen(line));
}

// Copies the raw bytes, zeros included, cut at the end of the data. Unlike OutString it leaves the
// buffer as it was.
int32_t OutChar(const FileHdlT &file, const ModelElement &e, BboxBytes data)
{
    uint64_t rest = data.Size() - e.offset;
    uint64_t n = rest < e.size ? rest : e.size;
    OutNameLine(file, e);
    Append(file, data.Ptr(e.offset, n), n);
    Append(file, "\n", 1);
    return 0;
}

// The 34 bytes hold a name of up to 32 characters, the line break and the terminator. A longer
// name fails the element, whereas OutNameLine just leaves its line out.
int32_t OutConst(const FileHdlT &file, const ModelElement &e)
{
    char line[kConstLineSize] = {0};
    if (snprintf_s(line, sizeof(line), sizeof(line) - 1, "%s\n", BboxElemName(e).c_str()) < 0) {
        BBOX_ERR("snprintf_s error");
        return -1;
    }
    Append(file, line, strlen(line));
    return 0;
}

int32_t OutDivide(const FileHdlT &file, const ModelElement &e)
{
    char fill = (e.splitChar >= 33 && e.splitChar <= 126) ? static_cast<char>(e.splitChar) : '=';
    // Has no terminator, so it is written by its size of 53 bytes.
    char line[kDivideWidth + 1];
    std::memset(line, fill, kDivideWidth);
    line[kDivideWidth] = '\n';
    std::string name = BboxElemName(e);
    // Cut to 15 characters, the name covers columns 20 to 34 and leaves fill on both sides.
    size_t n = name.size() < kDivideNameMax ? name.size() : kDivideNameMax;
    std::memcpy(line + kDivideNameColumn, name.data(), n);
    Append(file, line, sizeof(line));
    return 0;
}

// A register block: one line per 16 bytes, numbered by line.
int32_t OutRegBlock(const FileHdlT &file, const ModelElement &e, BboxBytes data)
{
    if (e.size > kRegBlockMax) {
        BBOX_ERR("length is too large: %u.", e.size);
        return -1;
    }
    if (e.size % 4 != 0) {
        BBOX_ERR("length is invalid: %u.", e.size);
        return -1;
    }
    OutNameLine(file, e);
    BboxBytes block;
    (void)data.Sub(e.offset, e.size, &block);
    BboxDataInfo info{};
    if (BboxDataInit(&info, kLineTextSize) != 0) {
        return -1;
    }
    int32_t ret = 0;
    for (uint32_t k = 0; k <= kRegLineMax && static_cast<uint64_t>(k) * 16 < block.Size() && ret == 0; ++k) {
        ret = BboxDataPrint(&info, "0x%x ", k);
        for (uint32_t w = 0; w < 4 && ret == 0; ++w) {
            uint32_t word = 0;
            if (!block.U32(static_cast<uint64_t>(k) * 16 + w * 4, &word)) {
                break;
            }
            ret = BboxDataPrint(&info, w == 3 ? "%08x" : "%08x ", word);
        }
        if (ret == 0) {
            ret = BboxDataPrint(&info, "\n");
        }
        if (ret == 0) {
            // Saving also empties the text buffer, so space for one line is enough for the whole
            // block.
            AppendData(file, &info);
        }
    }
    (void)BboxDataClear(&info);
    return ret;
}

// The output functions rely on the range checks made here, so new callers should come through this
// function.
int32_t OutData(const FileHdlT &file, const ModelElement &e, BboxBytes data)
{
    // This holds even for elements that read no data, such as a line break or a constant text:
    // their offset must lie inside the range too, and in an empty range each output element fails.
    if (e.offset >= data.Size()) {
        BBOX_ERR("output item: offset[%u], count[%u], out of range: length(%zu) count(1)", e.offset, 1U, data.Size());
        return -1;
    }
    uint64_t rest = data.Size() - e.offset;
    // These types need their full size; strings and characters are cut to what is left instead.
    bool sized = e.type == ELEM_OUTPUT_HEX || e.type == ELEM_OUTPUT_INT || e.type == ELEM_OUTPUT_REG ||
                 e.type == ELEM_OUTPUT_R4_BLOCK;
    if (sized && rest < e.size) {
        BBOX_ERR("output item: offset[%u], size[%u], out of range: length(%zu).", e.offset, e.size, data.Size());
        return -1;
    }
    int32_t ret = 0;
    switch (e.type) {
        case ELEM_OUTPUT_STR:
            ret = OutString(file, e, data, false);
            break;
        case ELEM_OUTPUT_STR_NL:
            ret = OutString(file, e, data, true);
            break;
        case ELEM_OUTPUT_HEX:
            ret = OutHex(file, e, data);
            break;
        case ELEM_OUTPUT_INT:
        case ELEM_OUTPUT_REG:
            ret = OutInt(file, e, data);
            break;
        case ELEM_OUTPUT_CHAR:
            ret = OutChar(file, e, data);
            break;
        case ELEM_OUTPUT_STR_CONST:
            ret = OutConst(file, e);
            break;
        case ELEM_OUTPUT_NL:
            Append(file, "\n", 1);
            break;
        case ELEM_OUTPUT_DIVIDE:
            ret = OutDivide(file, e);
            break;
        case ELEM_OUTPUT_R4_BLOCK:
            ret = OutRegBlock(file, e, data);
            break;
        default:
            break;
    }
    if (ret != 0) {
        BBOX_ERR("plaintext print item[0x%x] failed with %d", e.type, ret);
    }
    return ret;
}

// ---------------------------------------------------------------- walk

int32_t RunMapped(RunCtx &ctx, uint32_t type, BboxBytes range);
// Declared ahead because the walk and the control handlers call each other.
int64_t Walk(RunCtx &ctx, const FileHdlT &file, const ModelElement *table, uint32_t num, BboxBytes range,
             uint32_t type);

// Where `range` starts inside the outermost buffer.
uint64_t PosInOuter(const RunCtx &ctx, BboxBytes range)
{
    return static_cast<uint64_t>(range.Data() - ctx.outer.Data());
}

// Runs another table on a part of the buffer. The offset counts from the current range but the cut
// is made at the outermost buffer: a range at byte 100 with offset 16 and size 64 gives bytes 116
// to 179, even if the range ends at 150. The result 1 steps past the element naming the table.
int64_t CtrlTableGoto(RunCtx &ctx, const ModelElement *e, uint32_t left, BboxBytes range)
{
    if (left < 2) {
        BBOX_ERR("invalid ctrl item num[%u].", left);
        return -1;
    }
    const ModelElement &next = e[1];
    if (next.type != ELEM_CTRL_TABLE_RANGE) {
        BBOX_ERR("invalid ctrl item type[0x%x].", next.type);
        return -1;
    }
    BboxBytes nested = ctx.outer.Clip(PosInOuter(ctx, range) + e->offset, e->size);
    return RunMapped(ctx, next.tableEnumType, nested) == -1 ? -1 : 1;
}

// Compares a value in the data with the constant of the next element and passes over arg2 elements
// when the condition does not hold.
int64_t CtrlCompare(RunCtx &ctx, const FileHdlT &file, const ModelElement *e, uint32_t left, BboxBytes range)
{
    if (left < 2) {
        BBOX_ERR("invalid ctrl item num[%u].", left);
        return -1;
    }
    const ModelElement &jump = e[1];
    if (jump.type < ELEM_CTRL_COMPARE || jump.type > kJumpLast) {
        BBOX_ERR("invalid ctrl item type[0x%x].", jump.type);
        return -1;
    }
    uint64_t v = 0;
    if (!IsValueWidth(e->size) || !ctx.outer.ReadLe(PosInOuter(ctx, range) + e->offset, e->size, &v)) {
        BBOX_ERR("get value with size(%u) failed.", e->size);
        return -1;
    }
    uint64_t c = jump.value;
    // The constant stands on the left: ELEM_GRATER means that the constant is greater than the
    // value in the data, not the reverse.
    uint32_t cond = c == v ? ELEM_EQUAL : (c > v ? ELEM_GRATER : ELEM_LESS);
    uint32_t mask = jump.type - ELEM_CTRL_COMPARE;
    // With a mask of just ELEM_EQUAL, constant 5 and arg2 3, a value of 5 gives the result 1 and
    // the walk goes on right after the jump element. A value of 7 gives 4, and three more elements
    // are passed over.
    uint64_t skip = (mask & cond) == 0 ? jump.arg2 : 0;
    std::string name = BboxElemName(jump);
    // A jump element with a name also prints the value, whether or not the condition held.
    if (!name.empty()) {
        char line[kLineTextSize] = {0};
        if (snprintf_s(line, sizeof(line), sizeof(line) - 1, "%-32s: 0x%llx\n", name.c_str(),
                       static_cast<unsigned long long>(v)) < 0) {
            BBOX_ERR("snprintf_s error");
            return -1;
        }
        Append(file, line, strlen(line));
    }
    return static_cast<int64_t>(skip) + 1;
}

// Prints the name of the case that matches a value in the data. The elements after the switch must
// be cases up to a default, which is required.
int64_t CtrlSwitch(const FileHdlT &file, const ModelElement *e, uint32_t left, BboxBytes range)
{
    if (left < 2) {
        BBOX_ERR("invalid ctrl item type[0x%x], num[%u].", e->type, left);
        return -1;
    }
    uint32_t reach = left - 1 < kSwitchReach ? left - 1 : kSwitchReach;
    uint32_t dcase = 0;
    for (uint32_t p = 1; p < reach; ++p) {
        if (e[p].type == ELEM_CTRL_OUT_DCASE) {
            dcase = p;
            break;
        }
        if (e[p].type != ELEM_CTRL_OUT_CASE) {
            BBOX_ERR("invalid ctrl item type[0x%x], num[%u].", e[p].type, p);
            return -1;
        }
    }
    if (dcase == 0) {
        return -1;
    }
    // The value has to lie inside the current range, whereas CtrlCompare may read up to the end of
    // the outermost buffer.
    if (!BboxPlaintextCheckDataOffset(e->offset, e->size, static_cast<uint32_t>(range.Size()))) {
        return -1;
    }
    uint64_t v = 0;
    if (BboxGetValWithSize(range.Ptr(e->offset, e->size), e->size, &v) != 0) {
        BBOX_ERR("get value with size(%u) failed.", e->size);
        return -1;
    }
    for (uint32_t p = 1; p <= dcase; ++p) {
        // Testing the position first lets the default match whatever the value is. Cases are tried
        // in table order, so the first of two equal ones wins.
        if (p == dcase || e[p].value == v) {
            char line[kLineTextSize] = {0};
            if (snprintf_s(line, sizeof(line), sizeof(line) - 1, "%-32s: %s\n", BboxElemName(*e).c_str(),
                           BboxElemName(e[p]).c_str()) < 0) {
                BBOX_ERR("snprintf_s failed.");
                return -1;
            }
            Append(file, line, strlen(line));
            break;
        }
    }
    // With cases at 1 and 2 and the default at 3, the walk goes on at position 4.
    return dcase;
}

// Runs one table over several blocks of the same size. The next element holds the count and the
// distance between blocks, the one after it names the table, and the result 2 steps past both.
int64_t CtrlLoopBlock(RunCtx &ctx, const ModelElement *e, uint32_t left, BboxBytes range)
{
    if (left < 3 || e[1].type != ELEM_CTRL_BLOCK_VALUE || e[2].type != ELEM_CTRL_BLOCK_TABLE) {
        BBOX_ERR("invalid ctrl item type[%d] or item type[%d].", left > 1 ? static_cast<int>(e[1].type) : -1,
                 left > 2 ? static_cast<int>(e[2].type) : -1);
        return -1;
    }
    uint32_t count = e[1].num;
    uint32_t step = e[1].arg2;
    // A step of 0 would run the same block `count` times.
    if (step == 0 || static_cast<uint64_t>(count) * step < e->size) {
        BBOX_ERR("invalid ctrl item, block[%u * %u], but block size[%u].", count, step, e->size);
        return -1;
    }
    uint64_t base = PosInOuter(ctx, range);
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t start = static_cast<uint64_t>(i) * step;
        // A block may not start past the end of the range, though it may reach beyond it. Testing
        // the offset first keeps the subtraction from wrapping.
        if (e->offset >= range.Size() || start > range.Size() - e->offset) {
            BBOX_ERR("check item[ELEM_CTRL_LOOP_BLOCK] failed.");
            return -1;
        }
        // With base 100, offset 16 and step 32, block 2 covers bytes 180 to 211 of the outermost
        // buffer.
        BboxBytes block = ctx.outer.Clip(base + e->offset + start, step);
        if (RunMapped(ctx, e[2].tableEnumType, block) == -1) {
            return -1;
        }
    }
    return 2;
}

int64_t CtrlData(RunCtx &ctx, const FileHdlT &file, const ModelElement *e, uint32_t left, BboxBytes range)
{
    switch (e->type) {
        case ELEM_CTRL_TABLE_GOTO:
            return CtrlTableGoto(ctx, e, left, range);
        case ELEM_CTRL_COMPARE:
            return CtrlCompare(ctx, file, e, left, range);
        case ELEM_CTRL_SWITCH:
            return CtrlSwitch(file, e, left, range);
        case ELEM_CTRL_LOOP_BLOCK:
            return CtrlLoopBlock(ctx, e, left, range);
        default:
            return 0;
    }
}

// Passes the table from this element on to the log parser, which takes the loop-buffer group and
// the log groups that follow it. Features of another type only have their index range checked.
int64_t FeatureData(const FileHdlT &file, const ModelElement *e, uint32_t left, BboxBytes range)
{
    if (static_cast<uint64_t>(e->indexOffset) + e->indexCnt > left) {
        BBOX_ERR("feature item offset %u, count %u, out of range %u", e->indexOffset, e->indexCnt, left);
        return -1;
    }
    if (e->type != ELEM_FEATURE_LOOPBUF && e->type != ELEM_FEATURE_CHARLOG && e->type != ELEM_FEATURE_LISTLOG) {
        return 0;
    }
    int32_t taken = BboxCommLogParseData(&file, e, left, reinterpret_cast<char *>(range.Data()),
                                         static_cast<uint32_t>(range.Size()));
    if (taken < 0) {
        return -1;
    }
    // The parser answers the position of the first element it did not take;
    // the walk adds one for the element it dispatched.
    return taken > 0 ? taken - 1 : 0;
}

// Runs a table over a range until its end or the first failure. Text written before a failure
// stays in the file.
int64_t Walk(RunCtx &ctx, const FileHdlT &file, const ModelElement *table, uint32_t num, BboxBytes range,
             uint32_t type)
{
    // Ends tables that lead back to themselves. It counts as success, so the tables around it
    // carry on, and it comes before the increment, so there is nothing to undo.
    if (ctx.depth >= BBOX_MAX_TABLE_DEPTH) {
        BBOX_WAR("exceed max table redirection depth, ignore redirection to table[%d]\n", static_cast<int>(type));
        return 0;
    }
    ++ctx.depth;
    // In 64 bits a large jump cannot wrap back into the table; a position past the end simply ends
    // the walk.
    uint64_t i = 0;
    while (i < num) {
        const ModelElement &e = table[i];
        uint32_t left = num - static_cast<uint32_t>(i);
        int64_t r;
        if (e.type < kOutputEnd) {
            r = OutData(file, e, range);
        } else if (e.type >= kFeatureFirst && e.type <= kFeatureLast) {
            r = FeatureData(file, &e, left, range);
        } else if (e.type >= kCtrlFirst && e.type <= kCtrlLast) {
            r = CtrlData(ctx, file, &e, left, range);
        } else {
            // A type outside the three ranges fails the table, as its length in elements is
            // unknown.
            r = -1;
        }
        if (r < 0) {
            BBOX_ERR("save [%s], item[%u][%s], type[%d] failed.", file.name, static_cast<uint32_t>(i),
                     BboxElemName(e).c_str(), static_cast<int>(e.type));
            --ctx.depth;
            return -1;
        }
        i += static_cast<uint64_t>(r) + 1;
    }
    --ctx.depth;
    return 0;
}

// Takes both the table and the file name from the map, so a nested table may write to another file
// than the one that called it, in the same folder.
int32_t RunMapped(RunCtx &ctx, uint32_t type, BboxBytes range)
{
    const BboxPlaintextTableMap *map = FindMap(ctx, type);
    if (map == nullptr) {
        BBOX_WAR("invalid type %d for plaintext map.", static_cast<int>(type));
        return -1;
    }
    BBOX_CHK_NULL_PTR(map->fname, return -1);
    BBOX_CHK_NULL_PTR(map->table, return -1);
    FileHdlT file{ctx.logPath, map->fname, -1};
    return Walk(ctx, file, map->table, map->num, range, type) == 0 ? 0 : -1;
}

}  // namespace

// Prints a buffer with the product's table for a type. The type is looked up here to refuse an
// unknown one before the pointers are checked, and again in RunMapped, which nested tables use as
// well.
int32_t BboxPlaintextData(const char *logPath, uint32_t type, void *buffer, uint32_t length)
{
    const BboxPlaintextTableMap *map = BboxPlaintextGetMap(type);
    if (map == nullptr) {
        BBOX_WAR("invalid type %d for plaintext map.", static_cast<int>(type));
        return -1;
    }
    BBOX_CHK_NULL_PTR(buffer, return -1);
    BBOX_CHK_NULL_PTR(logPath, return -1);
    RunCtx ctx{logPath, BboxBytes(static_cast<uint8_t *>(buffer), length), 0, nullptr};
    return RunMapped(ctx, type, ctx.outer);
}

// Runs a table and writes to a file that the caller supplies; the map is used just for the tables
// it leads to, with extraMap looked at first.
int32_t BboxPlaintextRunTable(const FileHdlT *file, const ModelElement *table, uint32_t num, void *buffer,
                              uint32_t length, const BboxPlaintextTableMap *extraMap)
{
    BBOX_CHK_NULL_PTR(file, return -1);
    BBOX_CHK_NULL_PTR(table, return -1);
    BBOX_CHK_NULL_PTR(buffer, return -1);
    BBOX_CHK_NULL_PTR(file->path, return -1);
    BBOX_CHK_NULL_PTR(file->name, return -1);
    RunCtx ctx{file->path, BboxBytes(static_cast<uint8_t *>(buffer), length), 0, extraMap};
    return Walk(ctx, *file, table, num, ctx.outer, PLAINTEXT_TABLE_NONE) == 0 ? 0 : -1;
}

// Prints one element without a walk, as the loop-buffer header parser needs for output elements
// among its fields.
int32_t BboxPlaintextOutData(const FileHdlT *file, const ModelElement *elem, const char *data, uint32_t length)
{
    BBOX_CHK_NULL_PTR(file, return -1);
    BBOX_CHK_NULL_PTR(elem, return -1);
    BBOX_CHK_NULL_PTR(data, return -1);
    // String elements terminate their field in place, as in a table run.
    return OutData(*file, *elem, BboxBytes(reinterpret_cast<uint8_t *>(const_cast<char *>(data)), length));
}

namespace {

// Has create build the sub-folder path, then prints there. When that fails, failWithCode chooses
// between returning the code of create and returning -1.
int32_t RunInSubPath(const char *logPath, uint32_t type, char *data, uint32_t length,
                     int32_t (*create)(char *, uint32_t, const char *), const char *what, bool failWithCode)
{
    char sub[BBOX_PATH_LEN] = {0};
    int32_t ret = create(sub, sizeof(sub), logPath);
    if (ret != 0) {
        if (failWithCode) {
            BBOX_ERR("bbox create %s sub path failed.", what);
            return ret;
        }
        BBOX_ERR("bbox create %s sub path failed with %d.", what, ret);
        return -1;
    }
    return BboxPlaintextData(sub, type, data, length);
}

}  // namespace

// Answers -1 when the folder cannot be made, while the mntn and log variants pass on the code.
int32_t BboxBboxPlaintextData(const char *logPath, uint32_t type, char *data, uint32_t length)
{
    return RunInSubPath(logPath, type, data, length, BboxCreateBboxSubPath, "bbox", false);
}

int32_t BboxMntnPlaintextData(const char *logPath, uint32_t type, char *data, uint32_t length)
{
    return RunInSubPath(logPath, type, data, length, BboxCreateMntnSubPath, "mntn", true);
}

int32_t BboxLogPlaintextData(const char *logPath, uint32_t type, char *data, uint32_t length)
{
    return RunInSubPath(logPath, type, data, length, BboxCreateLogSubPath, "log", true);
}

// Appends one line with block, exception id and time. It writes nothing when the magic is not
// known, a block id is too large for its layout, a field lies outside the buffer or
// BboxCheckExcepId refuses the id.
void BboxPlaintextHeader(const char *logPath, uint32_t type, const void *buffer, uint32_t length, uint32_t blockId)
{
    const char *fname = BboxPlaintextGetFname(type);
    BBOX_CHK_NULL_PTR(fname, return);
    BBOX_CHK_NULL_PTR(buffer, return);
    BBOX_CHK_NULL_PTR(logPath, return);
    BboxConstBytes area(static_cast<const uint8_t *>(buffer), length);
    uint32_t magic = 0;
    uint64_t clockAt = 0;
    // Position 0 holds the magic, so 0 can stand for no layout found.
    uint64_t idAt = 0;
    (void)area.U32(0, &magic);
    if (magic == BBOX_MODULE_INFO_MAGIC) {
        // Fixed positions: in this layout the block id is printed but does not choose the record.
        clockAt = 24;
        idAt = 40;
    } else if (magic == BBOX_PROXY_CTRL_MAGIC && blockId < BBOX_BLOCK_MAX) {
        // Records lie 40 bytes apart from byte 80, so block 1 has its clock at 120 and its id at
        // 136.
        clockAt = 80 + static_cast<uint64_t>(blockId) * 40;
        idAt = clockAt + 16;
    } else if (magic == BBOX_MODULE_CTRL_MAGIC && blockId < BBOX_BLOCK_MAX) {
        // Records lie 32 bytes apart from byte 8, so block 1 has its clock at 40 and its id at 56.
        clockAt = 8 + static_cast<uint64_t>(blockId) * 32;
        idAt = clockAt + 16;
    }
    uint32_t id = 0;
    BboxTime tm{};
    if (idAt == 0 || !area.U32(idAt, &id) || !area.U64(clockAt, &tm.tv_sec) || !area.U64(clockAt + 8, &tm.tv_nsec) ||
        !BboxCheckExcepId(id)) {
        return;
    }
    char date[BBOX_TIME_STR_LEN + 1] = {0};
    (void)BboxGetDate(&tm, date, sizeof(date));
    BboxDataInfo info{};
    if (BboxDataInit(&info, kLineTextSize) != 0) {
        BBOX_ERR("BboxDataInit plaintext header failed.");
        return;
    }
    if (BboxDataPrint(&info, "block id: %d, exception id: 0x%x, time: %s\n", static_cast<int>(blockId), id, date) !=
        0) {
        BBOX_ERR("BboxDataPrint plaintext header failed");
    } else {
        FileHdlT file{logPath, fname, -1};
        AppendData(file, &info);
    }
    (void)BboxDataClear(&info);
}

// The caller must make sure that data holds length bytes, since just the pointer and the width can
// be checked here. On failure *number is left unchanged.
int32_t BboxGetValWithSize(const void *data, uint32_t length, uint64_t *number)
{
    BBOX_CHK_NULL_PTR(data, return -1);
    BBOX_CHK_NULL_PTR(number, return -1);
    if (!IsValueWidth(length)) {
        BBOX_ERR("invalid value length %u.", length);
        return -1;
    }
    uint64_t v = 0;
    (void)BboxConstBytes(static_cast<const uint8_t *>(data), length).ReadLe(0, length, &v);
    *number = v;
    return 0;
}

bool BboxPlaintextCheckDataOffset(uint32_t offset, uint32_t length, uint32_t spaceSize)
{
    // Subtracting instead of adding keeps large numbers from wrapping. In a space of 100, offset
    // 90 allows a length of 10 but not 11, and offset 100 is refused even with length 0.
    return offset < spaceSize && length <= spaceSize - offset;
}
