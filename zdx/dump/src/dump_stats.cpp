// Operator statistics chunks turned into CSV text.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "boundsafe.h"
#include "dump_internal.h"
#include "zdx_byte_reader.h"
#include "zdx_file_utils.h"
#include "zdx_log.h"

namespace Zdx {

namespace {

// Turns a fixed-size binary statistics record into CSV text and delivers it to a registered
// callback or to a file. FileNameCheck must accept a chunk before StatsDataParsing takes it; from
// there the record is parsed, rendered as rows and handed on. SetOptimizationMode turns the
// statistics mask into a header and a column list, and the row code follows the same state so that
// cells stay under their titles. The names of recently delivered files are kept to decide whether
// a chunk still needs a header.
constexpr const char *STRING_BIN = ".bin";
constexpr const char *STRING_CSV = ".csv";
constexpr const char *CSV_HEADER = "Input/Output,Index,Data Size,Data Type,Format,Shape";
// The sum of bits 0 to 5: 1+2+4+8+16+32. Exactly this mask moves the Count column from before the
// statistics to just after the average.
constexpr uint64_t ALL_BUT_L2NORM = 63;
// Position in STATS_ITEM_MAP, not a bit value. Count is placed in front of this column when the
// mask is 63.
constexpr uint16_t STATS_NAN = 3;
// These three numbers are positions in DT_STRING_MAP and must stay in step with it.
constexpr int32_t DT_FLOAT = 1;
constexpr int32_t DT_FLOAT16 = 2;
constexpr int32_t DT_INT64 = 8;

// The column text carries its own leading comma, so the header grows by plain appending.
struct StatsItem {
    uint64_t bit;
    const char *column;
};
// Statistic n is bit n.
constexpr StatsItem STATS_ITEM_MAP[] = {
    {1, ",Max Value"},  {2, ",Min Value"},          {4, ",Avg Value"},           {8, ",Nan Count"},
    {16, ",Negative Inf Count"}, {32, ",Positive Inf Count"}, {64, ",l2norm"},
};

// The type number is the index, so an entry inserted in the middle would rename every type after
// it.
constexpr const char *DT_STRING_MAP[] = {
    "DT_UNDEFINED", "DT_FLOAT",   "DT_FLOAT16",   "DT_INT8",        "DT_UINT8",         "DT_INT16",
    "DT_UINT16",    "DT_INT32",   "DT_INT64",     "DT_UINT32",      "DT_UINT64",        "DT_BOOL",
    "DT_DOUBLE",    "DT_STRING",  "DT_DUAL_SUB_INT8", "DT_DUAL_SUB_UINT8", "DT_COMPLEX64", "DT_COMPLEX128",
    "DT_QINT8",     "DT_QINT16",  "DT_QINT32",    "DT_QUINT8",      "DT_QUINT16",       "DT_RESOURCE",
    "DT_STRING_REF", "DT_DUAL",   "DT_VARIANT",
};

// Indexed by format number in the same way: 2 gives ND and 49 gives C1HWC0.
constexpr const char *FORMAT_STRING_MAP[] = {
    "NCHW", "NHWC", "ND", "NC1HWC0", "FRACTAL_Z", "NC1C0HWPAD", "NHWC1C0", "FSR_NCHW", "FRACTAL_DECONV",
    "C1HWNC0", "FRACTAL_DECONV_TRANSPOSE", "FRACTAL_DECONV_SP_STRIDE_TRANS", "NC1HWC0_C04", "FRACTAL_Z_C04",
    "CHWN", "FRACTAL_DECONV_SP_STRIDE8_TRANS", "HWCN", "NC1KHKWHWC0", "BN_WEIGHT", "FILTER_HWCK",
    "HASHTABLE_LOOKUP_LOOKUPS", "HASHTABLE_LOOKUP_KEYS", "HASHTABLE_LOOKUP_VALUE", "HASHTABLE_LOOKUP_OUTPUT",
    "HASHTABLE_LOOKUP_HITS", "C1HWNCoC0", "MD", "NDHWC", "FRACTAL_ZZ", "FRACTAL_NZ", "NCDHW", "DHWCH",
    "NDC1HWC0", "FRACTAL_Z_3D", "CN", "NC", "DHWNC", "FRACTAL_Z_3D_TRANSPOSE", "FRACTAL_ZN_LSTM",
    "FRACTAL_Z_G", "RESERVED", "ALL", "NULL", "ND_RNN_BIAS", "FRACTAL_ZN_RNN", "NYUV", "NYUV_A", "NCL",
    "FRACTAL_Z_WINO", "C1HWC0",
};
// The asserts catch a lost or added name, but not two names that changed places.
static_assert(std::size(DT_STRING_MAP) == 27, "27 data type names");
static_assert(std::size(FORMAT_STRING_MAP) == 50, "50 format names");

// The table length is deduced from the array, so the bound follows the table. Negative values are
// rejected before the cast, which would turn them into huge indices.
template <size_t N>
std::string NameOf(int32_t value, const char *const (&table)[N])
{
    if (value < 0 || static_cast<size_t>(value) >= N) {
        ZDX_LOGW("Cannot find [%d] type name in string map.", value);
        return "UNKNOW";
    }
    return table[value];
}

// A float statistic occupies the low 32 bits of its 64-bit slot. The bits are copied with memcpy
// because a pointer cast would break the aliasing rules.
float LowFloat(int64_t slot)
{
    uint32_t bits = static_cast<uint32_t>(static_cast<uint64_t>(slot) & 0xFFFFFFFFu);
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

// Keeps the low half and reads it as signed: 0xFFFFFFFD becomes -3, whatever the upper half holds.
std::string Int32DataHandle(int64_t slot)
{
    return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(slot) & 0xFFFFFFFFu)));
}

// 64 bytes are enough: the largest float has 39 digits before the point, plus sign, point, six
// decimals and terminator.
std::string FloatDataHandle(int64_t slot)
{
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%f", static_cast<double>(LowFloat(slot)));
    return buf;
}

// Maximum and minimum have the tensor's own type. DT_FLOAT16 values are also read as 32-bit
// floats, DT_INT64 uses the whole slot, and other types use its low half as a signed integer.
std::string TypeDataHandle(int64_t slot, int32_t dataType)
{
    if (dataType == DT_FLOAT || dataType == DT_FLOAT16) {
        return FloatDataHandle(slot);
    }
    return dataType == DT_INT64 ? std::to_string(slot) : Int32DataHandle(slot);
}

}  // namespace

std::string DataTypeName(int32_t value)
{
    return NameOf(value, DT_STRING_MAP);
}

std::string FormatName(int32_t value)
{
    return NameOf(value, FORMAT_STRING_MAP);
}

// Reads the fields in their stored order, so the read sequence is the layout. The header takes
// 4+4+8 = 16 bytes and each entry 648, which makes 16 + 10*648 = 6496 bytes. All entries are read
// whatever statsNum says; its range is checked later in GenerateFileData. After a false return,
// out may be partly filled.
bool ParseOpStats(const void *data, size_t len, OpStatsResult *out)
{
    ByteReader r(data, len);
    if (len != OP_STATS_RESULT_SIZE || !r.Read(&out->statsNum) || !r.Skip(4) || !r.Read(&out->statsItems)) {
        return false;
    }
    for (auto &e : out->entries) {
        bool ok = r.Read(&e.size) && r.Read(&e.dataType) && r.Read(&e.format) && r.Read(&e.shapeSize);
        for (auto &d : e.shape) {
            // Once a read has failed, the short circuit skips the remaining reads of this entry.
            ok = ok && r.Read(&d);
        }
        ok = ok && r.Read(&e.result) && r.Read(&e.statsLen);
        for (auto &s : e.stats) {
            ok = ok && r.Read(&s);
        }
        if (!ok || !r.Read(&e.io) || !r.Read(&e.index)) {
            return false;
        }
    }
    return r.Left() == 0;
}

// Joins the dimensions with x and returns their product in count: {2, 3, 4} gives 2x3x4 and 24. A
// scalar gives a dash and count 1.
std::string GetShapeString(const uint32_t *shape, int shapeSize, int64_t &count)
{
    // Set before the early returns, so count is 1 for a scalar and for a shape with too many
    // dimensions.
    count = 1;
    if (shapeSize > MAX_SHAPE_SIZE) {
        ZDX_LOGE("Shape size %d is out of range %d", shapeSize, MAX_SHAPE_SIZE);
        return "NA";
    }
    if (shapeSize == 0) {
        return "-";
    }
    std::string out;
    for (int i = 0; i < shapeSize; ++i) {
        if (i != 0) {
            out += 'x';
        }
        out += std::to_string(shape[i]);
        // The builtin stores the wrapped product even when it reports overflow, so count is put
        // back to 1. Two dimensions of 4294967295 are already too much for a signed 64-bit count.
        if (__builtin_mul_overflow(count, static_cast<int64_t>(shape[i]), &count)) {
            ZDX_LOGE("Shape %s... holds more elements than a count can", out.c_str());
            count = 1;
            return "NA";
        }
    }
    return out;
}

// The statistic is a position in STATS_ITEM_MAP. Maximum and minimum follow the data type, average
// and l2norm are read as floats, and the three counters are 32-bit integers.
std::string GetStatsString(int32_t dataType, uint16_t statistic, int64_t slot)
{
    switch (statistic) {
    case 0:
    case 1:
        return TypeDataHandle(slot, dataType);
    case 2:
    case 6:
        return FloatDataHandle(slot);
    case 3:
    case 4:
    case 5:
        return Int32DataHandle(slot);
    default:
        ZDX_LOGW("Dump stats [%hu] is not supported.", statistic);
        return "NA";
    }
}

// Accepts a name only if something stands before .bin and the chunk has exactly the record size.
// The length test comes first because n - 4 would otherwise point before the name.
bool ZdxDumpRecord::FileNameCheck(const DumpChunkView &chunk)
{
    size_t n = std::strlen(chunk.fileName);
    if (n > 4 && std::strcmp(chunk.fileName + n - 4, STRING_BIN) == 0 && chunk.bufLen == OP_STATS_RESULT_SIZE) {
        ZDX_LOGI("Received dump buffer len %u, file name [%s].", chunk.bufLen, chunk.fileName);
        return true;
    }
    ZDX_LOGD("File name [%s] of dump chunk is not end with .bin, or data size %u is different from %lu.",
             chunk.fileName, chunk.bufLen, static_cast<unsigned long>(OP_STATS_RESULT_SIZE));
    return false;
}

// Rebuilds header_ and selected_ when the mask changes. The empty-header test covers the first
// call, where the mask could equal the initial statsItems_. Mask 3 gives Count, Max Value, Min
// Value; mask 63 gives Max, Min, Avg, Count and then the three counters.
void ZdxDumpRecord::SetOptimizationMode(uint64_t statsItems)
{
    if (statsItems == statsItems_ && !header_.empty()) {
        return;
    }
    statsItems_ = statsItems;
    ZDX_LOGI("SetOptimizationMode success with stats items:[0x%llx]", static_cast<unsigned long long>(statsItems));
    header_ = CSV_HEADER;
    selected_.clear();
    countAfterAvg_ = statsItems == ALL_BUT_L2NORM;
    if (!countAfterAvg_) {
        header_ += ",Count";
    }
    for (uint16_t n = 0; n < std::size(STATS_ITEM_MAP); ++n) {
        if ((statsItems & STATS_ITEM_MAP[n].bit) == 0) {
            continue;
        }
        // With mask 63 the Nan Count bit is set, so this branch is reached and Count enters the
        // header once.
        if (countAfterAvg_ && n == STATS_NAN) {
            header_ += ",Count";
        }
        header_ += STATS_ITEM_MAP[n].column;
        selected_.push_back(n);
    }
    ZDX_LOGI("SetOptimizationMode generate table header [%s].", header_.c_str());
}

// Writes one cell per statistic column in the order SetOptimizationMode gave the header, so the
// placement of Count must change in both methods together.
void ZdxDumpRecord::StatisticsData(std::ostringstream &out, const OpStatsEntry &e, int64_t count)
{
    // A nonzero result means the statistics have no usable values: each selected column gets NA,
    // while the element count is still written to keep the row's width.
    if (e.result != 0) {
        ZDX_LOGW("Stats data is unsupported, index is %d, size is %ld, result is %u.", e.index,
                 static_cast<long>(e.size), e.result);
        bool counted = false;
        if (!countAfterAvg_) {
            out << "," << count;
            counted = true;
        }
        for (uint16_t n : selected_) {
            if (countAfterAvg_ && n == STATS_NAN && !counted) {
                out << "," << count;
            }
            out << ",NA";
        }
        return;
    }
    if (!countAfterAvg_) {
        out << "," << count;
    }
    for (uint16_t n : selected_) {
        if (countAfterAvg_ && n == STATS_NAN) {
            out << "," << count;
        }
        if (n >= MAX_STATS_NUM) {
            ZDX_LOGE("Index %hu is out of range %lu.", n, static_cast<unsigned long>(MAX_STATS_NUM));
            continue;
        }
        out << "," << GetStatsString(e.dataType, n, e.stats[n]);
    }
}

// Both checks come before the first write, so a refused record leaves out untouched. Remembering
// the name is left to the caller, once delivery has worked; after a failed delivery the next chunk
// therefore still brings the header.
bool ZdxDumpRecord::GenerateFileData(std::ostringstream &out, const std::string &name, const OpStatsResult &stats)
{
    if (stats.statsItems == 0) {
        ZDX_LOGE("Dump stats is empty, nothing need to do.");
        return false;
    }
    // statsNum comes from the record and bounds the loop over entries, so a larger number would
    // run past the array.
    if (stats.statsNum > MAX_STATS_RESULT_NUM) {
        ZDX_LOGE("Dump stats number %d is bigger than %d.", stats.statsNum, MAX_STATS_RESULT_NUM);
        return false;
    }
    SetOptimizationMode(stats.statsItems);
    if (!CheckFileNameExist(name)) {
        out << header_ << "\n";
    }
    for (int i = 0; i < stats.statsNum; ++i) {
        const OpStatsEntry &e = stats.entries[i];
        ZDX_LOGI("Process the data in file %s for the %d times.", name.c_str(), i);
        ZDX_LOGD("Process the data with index[%d], io[%d], statsLen[%u], result[%u], shapeSize[%d], size[%ld].",
                 e.index, e.io, e.statsLen, e.result, e.shapeSize, static_cast<long>(e.size));
        int64_t count = 1;
        // A negative dimension count gives an empty shape cell and leaves the element count at 1.
        std::string shape = e.shapeSize < 0 ? "" : GetShapeString(e.shape, e.shapeSize, count);
        out << (e.io == 0 ? "Input" : "Output") << "," << e.index << "," << e.size << "," << DataTypeName(e.dataType)
            << "," << FormatName(e.format) << "," << shape;
        StatisticsData(out, e, count);
        out << "\n";
    }
    return true;
}

// Needs a name that FileNameCheck accepted, since the replacement below counts four characters
// back from the end.
bool ZdxDumpRecord::StatsDataParsing(const DumpChunkView &chunk)
{
    std::string name = chunk.fileName;
    name.replace(name.size() - 4, 4, STRING_CSV);
    // The parsed record takes several kilobytes, so it is kept off the thread's stack.
    auto stats = std::make_unique<OpStatsResult>();
    if (!ParseOpStats(chunk.data, chunk.bufLen, stats.get())) {
        ZDX_LOGE("Filename string copy failed, err: %d", -1);
        return false;
    }
    std::ostringstream text;
    if (!GenerateFileData(text, name, *stats)) {
        ZDX_LOGE("Failed to export data.");
        return false;
    }
    // With a consumer registered the text goes to it alone, and a failure there does not fall back
    // to the disk.
    if (ZdxDumpProcess::Instance().Registered()) {
        return DumpDataToCallback(name, text.str(), chunk.offset, chunk.flag);
    }
    std::string csv = text.str();
    if (!WriteResolved(name, csv.data(), static_cast<uint32_t>(csv.size()), chunk.offset, OP_STATS_RESULT_SIZE,
                       true)) {
        return false;
    }
    ZDX_LOGI("Record dump stats data success: %s", name.c_str());
    AppendFileName(name);
    return true;
}

// Packs the text into a DumpChunk allocated as one block, with the data behind the fixed fields.
// The name is remembered only if the consumer returns 0.
bool ZdxDumpRecord::DumpDataToCallback(const std::string &name, const std::string &text, int64_t offset, int32_t flag)
{
    ZDX_LOGD("Ready to send file %s to greybloom session!", name.c_str());
    if (text.empty()) {
        ZDX_LOGE("Dump data in DumpDataToCallback is empty.");
        return false;
    }
    // The callback is fetched again and tested, because it may have been unregistered since the
    // caller looked.
    ZdxDumpProcess::Callback cb = ZdxDumpProcess::Instance().Current();
    if (!cb) {
        ZDX_LOGE("Registered messageCallback function is not callable,            drop this data packet, filename:%s",
                 name.c_str());
        return false;
    }
    // Fixed part, text and terminator. With the 4120 extra bytes the tests show, 100 characters of
    // text need 4221 bytes.
    size_t size = text.size() + DUMP_CHUNK_EXTRA + 1;
    std::unique_ptr<void, IdeXfreeDeleter> mem(IdeXmalloc(size));
    if (mem == nullptr) {
        ZDX_LOGE("Failed to malloc for dump chunk.");
        return false;
    }
    auto *dc = static_cast<DumpChunk *>(mem.get());
    int err = strncpy_s(dc->fileName, DUMP_FILE_NAME_LEN, name.c_str(), DUMP_FILE_NAME_LEN - 1);
    if (err != 0) {
        ZDX_LOGE("Filename string copy failed, err: %d", err);
        return false;
    }
    // The length includes the terminating zero, so it is one more than the number of CSV
    // characters.
    dc->bufLen = static_cast<uint32_t>(text.size() + 1);
    dc->offset = offset;
    dc->flag = flag;
    dc->isLastChunk = 1;
    err = memcpy_s(dc->dataBuf, text.size() + 5, text.c_str(), text.size() + 1);
    if (err != 0) {
        ZDX_LOGE("DataBuf string copy failed, err: %d", err);
        return false;
    }
    // The block is freed when this method returns, so a consumer that needs the data later has to
    // copy it.
    int ret = cb(dc, static_cast<int>(size));
    if (ret != 0) {
        ZDX_LOGE("Failed to transmission dump data to greybloom. err = %d", ret);
        return false;
    }
    ZDX_LOGI("Send dump data to greybloom success: %s", name.c_str());
    AppendFileName(name);
    return true;
}

bool ZdxDumpRecord::CheckFileNameExist(const std::string &name) const
{
    for (const auto &n : recent_) {
        if (n == name) {
            return true;
        }
    }
    return false;
}

// Overwrites the oldest slot once the ring is full. A repeated name takes another slot, so busy
// files push others out, and a file that has dropped out gets a second header with its next chunk.
void ZdxDumpRecord::AppendFileName(const std::string &name)
{
    recent_[ringIndex_] = name;
    ringIndex_ = (ringIndex_ + 1) % MAX_STATS_RESULT_NUM;
}

}  // namespace Zdx
