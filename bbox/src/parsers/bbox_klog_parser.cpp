// Kernel log parsers. Every read of the area goes through its byte view.
// Where the device's own numbers could keep a walk going for ever (ids far
// apart, a ring of records that are all gone), the walk is capped at the
// ring's descriptor count: a ring never holds more live records than that.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "bbox_common.h"
#include "bbox_fs.h"
#include "bbox_klog.h"
#include "bbox_log.h"
#include "boundsafe.h"
#include "parsers/bbox_bytes.h"

namespace {

constexpr char kKernelLog[] = "kernel.log";
constexpr char kKernelBin[] = "kernel_log.bin";
// Reads in this parser take a record as: timestamp in nanoseconds at byte 0, record length at 8,
// text length at 10, and the text from byte 16 on.
constexpr uint32_t kRecordHead = 16;
// Two bytes short of the line buffer, which leaves room for the newline and the closing zero.
constexpr uint32_t kLineTextMax = BBOX_KLOG_LINE_SIZE - 2;
constexpr uint64_t kUsecPerSec = 1000000;
constexpr uint64_t kNsecPerUsec = 1000;

// Ring layout (the control block in the management page, then the arrays
// behind the 12 KiB head).
constexpr uint32_t kRbCountBits = 0;
constexpr uint32_t kRbHeadId = 24;
constexpr uint32_t kRbTailId = 32;
constexpr uint32_t kRbSizeBits = 40;
constexpr uint32_t kRbBlockLen = 80;
// Three 64-bit words: the state variable at 0, the begin position at 8 and the next position at
// 16.
constexpr uint32_t kDescLen = 24;
constexpr uint32_t kInfoLen = 88;
constexpr uint32_t kMaxBits = 31;
// A state variable holds the id in its low 62 bits and the state in the top two.
constexpr uint64_t kIdMask = (1ULL << 62) - 1;
constexpr uint64_t kLostLpos = 1;
// The two codes steer the walk: "invalid" ends it, while "gone" makes BboxRbReadValid try the next
// sequence number.
constexpr int32_t kRecordInvalid = -22;
constexpr int32_t kRecordGone = -2;

// No length is passed in, so a non-null manageData must have BBOX_KLOG_MANAGE_LEN readable bytes
// behind it.
bool MarkerAt(const char *manageData, uint32_t at)
{
    if (manageData == nullptr) {
        return false;
    }
    uint64_t v = 0;
    return BboxConstBytes(reinterpret_cast<const uint8_t *>(manageData), BBOX_KLOG_MANAGE_LEN).U64(at, &v) &&
           v == BBOX_KLOG_MARKER;
}

// ---------------------------------------------------------------- record buffer

struct PrintkManagement {
    // Start and next are byte positions in the data behind the head, not in the whole area; the
    // walk begins at the first and ends on reaching the second.
    uint64_t printkStart;
    uint64_t printkNext;
    uint64_t printkBufSize;
};

// Holds the bounds that the record walk relies on. A buffer size of at least one record head keeps
// "bufSize - kRecordHead" from wrapping, and a size within length keeps the indexes inside the
// data. Equal start and next is refused too, so such an area ends up in the raw dump.
bool BboxKlogMngCheck(const PrintkManagement &m, uint64_t length)
{
    if (length == 0) {
        BBOX_ERR("Invalid parameter [length](%llu).", static_cast<unsigned long long>(length));
        return false;
    }
    if (m.printkStart == m.printkNext || m.printkStart > length || m.printkNext > length ||
        m.printkBufSize > length || m.printkBufSize < kRecordHead) {
        BBOX_WAR("invalid param, log_start[0x%llx], log_end[0x%llx], buf_size[0x%llx], length[0x%llx]",
                 static_cast<unsigned long long>(m.printkStart), static_cast<unsigned long long>(m.printkNext),
                 static_cast<unsigned long long>(m.printkBufSize), static_cast<unsigned long long>(length));
        return false;
    }
    return true;
}

int32_t BboxKlogMsgDump(BboxConstBytes data, uint64_t idx, uint16_t len, const char *logPath)
{
    uint64_t ts = 0;
    uint16_t textLen = 0;
    (void)data.U64(idx, &ts);
    (void)data.U16(idx + 10, &textLen);
    // The record must hold its head and its text: with a text length of 24, a record length of 40
    // passes and 39 is refused. This also refuses non-zero record lengths below 16, so the walk
    // moves on by at least 16 bytes per dumped record.
    if (len < static_cast<uint32_t>(textLen) + kRecordHead) {
        BBOX_WAR("invalid param, msg length[%u], text length[%u].", static_cast<unsigned>(len),
                 static_cast<unsigned>(textLen));
        return -1;
    }
    const uint8_t *text = data.Ptr(idx + kRecordHead, textLen);
    if (text == nullptr) {
        return -1;
    }
    return BboxKlogSaveBuf2Fs(reinterpret_cast<const char *>(text), textLen, ts / kNsecPerUsec, logPath);
}

// ---------------------------------------------------------------- ring buffer

struct RingView {
    // Count and dataSize are powers of two; TextBlock needs that for its mask and shift.
    uint64_t count;
    uint64_t dataSize;
    uint32_t sizeBits;
    BboxConstBytes descs;
    BboxConstBytes infos;
    BboxConstBytes data;
};

struct RbRecord {
    uint64_t seq;
    uint64_t tsNsec;
    uint16_t textLen;
    // Holds the start of a block that is longer than the array, so textLen can be larger than what
    // is stored here; BboxKlogSaveBuf2Fs stops at its own line limit before that matters.
    char text[BBOX_KLOG_LINE_SIZE];
};

// The read results are dropped because callers reduce index modulo ring.count, and descs spans
// exactly that many descriptors.
uint64_t StateVarOf(const RingView &ring, uint64_t index, uint64_t *begin, uint64_t *next)
{
    uint64_t sv = 0;
    (void)ring.descs.U64(index * kDescLen, &sv);
    (void)ring.descs.U64(index * kDescLen + 8, begin);
    (void)ring.descs.U64(index * kDescLen + 16, next);
    return sv;
}

uint64_t InfoSeq(const RingView &ring, uint64_t index)
{
    uint64_t seq = 0;
    (void)ring.infos.U64(index * kInfoLen, &seq);
    return seq;
}

// A slot is reused by ids that lie ring.count apart, so the id stored in it must match. In a ring
// of 1024, id 1030 lives in slot 6; if that slot now holds id 2054, the answer is BBOX_DESC_MISS.
int32_t DescStateOfId(const RingView &ring, uint64_t id)
{
    uint64_t begin = 0;
    uint64_t next = 0;
    uint64_t sv = StateVarOf(ring, id % ring.count, &begin, &next);
    if ((sv & kIdMask) != (id & kIdMask)) {
        return BBOX_DESC_MISS;
    }
    return static_cast<int32_t>(sv >> 62);
}

// Finds where reading starts: the sequence number of the first committed or finalized descriptor
// from tailId up to, but not including, headId. Without one it warns and falls back to the last
// reusable descriptor met, or to 0 if there was none.
uint64_t BboxRbFirstSeq(const RingView &ring, uint64_t tailId, uint64_t headId)
{
    uint64_t reusableSeq = 0;
    uint64_t tries = 0;
    for (uint64_t id = tailId; id < headId && tries <= ring.count; ++id, ++tries) {
        int32_t state = DescStateOfId(ring, id);
        if (state == BBOX_DESC_COMMITTED || state == BBOX_DESC_FINALIZED) {
            return InfoSeq(ring, id % ring.count);
        }
        if (state == BBOX_DESC_REUSABLE) {
            reusableSeq = InfoSeq(ring, id % ring.count);
        }
    }
    BBOX_WAR("Prink in using, kernel log incorrect, try export again.");
    return reusableSeq;
}

// Where a finalized record's text lies in the data ring.
bool TextBlock(const RingView &ring, uint64_t begin, uint64_t next, uint64_t *off, uint64_t *size)
{
    // Positions with the low bit set on both sides stand for a record that has no text block.
    if ((begin & 1) != 0 && (next & 1) != 0) {
        return false;
    }
    uint64_t mask = ring.dataSize - 1;
    uint64_t beginWrap = begin >> ring.sizeBits;
    uint64_t nextWrap = next >> ring.sizeBits;
    uint64_t start = 0;
    uint64_t blockLen = 0;
    // The block lies in one piece. With sizeBits 12, begin 4200 and next 4264 are both in wrap 1,
    // so start is 104 and blockLen 64; the text is the 56 bytes from 112.
    if (beginWrap == nextWrap && begin < next) {
        start = begin & mask;
        blockLen = next - begin;
    } else if (beginWrap + 1 == nextWrap) {
        // A block that would cross the end of the ring is stored whole at its start instead. With
        // sizeBits 12, begin 8160 and next 8232 are in wraps 1 and 2, so the block is the 40 bytes
        // from 0 and the text the 32 bytes from 8.
        start = 0;
        blockLen = next & mask;
    } else {
        return false;
    }
    // Eight bytes stand before the text in a block; a shorter block would make the subtraction
    // below wrap.
    if (blockLen < sizeof(uint64_t)) {
        return false;
    }
    *off = start + sizeof(uint64_t);
    *size = blockLen - sizeof(uint64_t);
    return true;
}

int32_t BboxRbread(const RingView &ring, uint64_t seq, RbRecord *rec)
{
    uint64_t index = seq % ring.count;
    uint64_t begin = 0;
    uint64_t next = 0;
    uint64_t sv = StateVarOf(ring, index, &begin, &next);
    int32_t state = static_cast<int32_t>(sv >> 62);
    // Tested before the "gone" cases, so a reusable slot is passed over only if it still carries
    // the wanted sequence number. A mismatch means there is nothing more to read and ends the
    // walk.
    if (state == BBOX_DESC_RESERVED || state == BBOX_DESC_COMMITTED || InfoSeq(ring, index) != seq) {
        return kRecordInvalid;
    }
    if (state == BBOX_DESC_REUSABLE || (begin == kLostLpos && next == kLostLpos)) {
        return kRecordGone;
    }
    rec->seq = seq;
    (void)ring.infos.U64(index * kInfoLen + 8, &rec->tsNsec);
    (void)ring.infos.U16(index * kInfoLen + 16, &rec->textLen);
    uint64_t off = 0;
    uint64_t size = 0;
    if (!TextBlock(ring, begin, next, &off, &size) || size < rec->textLen) {
        return kRecordGone;
    }
    // The whole block is copied, up to the array's size, and not just textLen bytes; textLen
    // limits the output later.
    size_t copy = size < sizeof(rec->text) ? static_cast<size_t>(size) : sizeof(rec->text);
    if (!ring.data.Copy(off, rec->text, copy)) {
        BBOX_ERR("Desc memcpy_s fail, need export again.");
        return kRecordGone;
    }
    return 0;
}

// The next record that can be read, from *seq on; records that are gone are
// passed over, at most a ring's worth of them.
int32_t BboxRbReadValid(const RingView &ring, uint64_t *seq, RbRecord *rec)
{
    // On success *seq is the number of the record in rec. It moves only past records that are
    // gone, so the caller must step over the returned one itself.
    for (uint64_t tries = 0; tries <= ring.count; ++tries, ++*seq) {
        int32_t ret = BboxRbread(ring, *seq, rec);
        if (ret != kRecordGone) {
            return ret;
        }
    }
    return kRecordInvalid;
}

}  // namespace

bool BboxKlogIsPrintkInfoLog(const char *manageData)
{
    return MarkerAt(manageData, BBOX_KLOG_RECORD_MARKER_AT);
}

bool BboxKlogIsRingBufferLog(const char *manageData)
{
    return MarkerAt(manageData, BBOX_KLOG_RING_MARKER_AT);
}

// Writes one line and returns its length, which callers use both as a success test and as a byte
// count. For 5123456 microseconds and the text "hello" the prefix is "[    5.123456] ", 15
// characters, and the result is 15 + 5 + 1 = 21. Failures give -1.
int32_t BboxKlogSaveBuf2Fs(const char *textLog, uint32_t textLen, uint64_t tsUsec, const char *logPath)
{
    std::unique_ptr<char[]> line(new (std::nothrow) char[BBOX_KLOG_LINE_SIZE]());
    if (line == nullptr) {
        BBOX_ERR("malloc failed.");
        return -1;
    }
    BBOX_CHK_NULL_PTR(logPath, return -1);
    int prefix = snprintf_s(line.get(), BBOX_KLOG_LINE_SIZE, BBOX_KLOG_LINE_SIZE - 1, "[%5llu.%06llu] ",
                            static_cast<unsigned long long>(tsUsec / kUsecPerSec),
                            static_cast<unsigned long long>(tsUsec % kUsecPerSec));
    if (prefix < 0) {
        BBOX_ERR("snprintf_s failed.");
        return -1;
    }
    // Capping the prefix keeps "kLineTextMax - p" below from wrapping.
    uint32_t p = static_cast<uint32_t>(prefix) < kLineTextMax ? static_cast<uint32_t>(prefix) : kLineTextMax;
    uint32_t copied = 0;
    // Text that is too long for the line is cut. The length is tested before the byte is read, as
    // the text need not end in a zero.
    while (textLog != nullptr && copied < textLen && textLog[copied] != '\0' && copied < kLineTextMax - p) {
        line[p + copied] = textLog[copied];
        ++copied;
    }
    // No text means no line in the file, but the positive prefix length still tells the record
    // walk that nothing failed.
    if (copied == 0) {
        return prefix;
    }
    line[p + copied] = '\n';
    (void)BboxSaveLogBuf2Fs(logPath, kKernelLog, line.get(), p + copied + 1, 1);
    return prefix + static_cast<int32_t>(copied) + 1;
}

// Follows a chain of variable-length records from printkStart to printkNext, going back to index 0
// at the buffer's end. A result of -1 makes BboxKlogDump save the raw area as well; lines written
// before that stay in the log.
int32_t BboxKlogSaveFsPrintkInfoLog(const void *buffer, uint32_t len, const char *logPath)
{
    BBOX_CHK_NULL_PTR(buffer, return -1);
    BboxConstBytes area(static_cast<const uint8_t *>(buffer), len);
    BboxConstBytes data = area.Clip(BBOX_KLOG_HEAD_LEN, len);
    PrintkManagement m{};
    (void)area.U64(BBOX_KLOG_MANAGE_OFFSET, &m.printkStart);
    (void)area.U64(BBOX_KLOG_MANAGE_OFFSET + 8, &m.printkNext);
    (void)area.U64(BBOX_KLOG_MANAGE_OFFSET + 24, &m.printkBufSize);
    if (!BboxKlogMngCheck(m, data.Size())) {
        BBOX_WAR("check klog msg failed.");
        return -1;
    }
    uint16_t firstLen = 0;
    // This is the length field of the record at offset 0, the place where the walk restarts after
    // a wrap.
    if (!data.U16(8, &firstLen) || firstLen == 0) {
        BBOX_WAR("bad message length at offset 0.");
        return -1;
    }
    const uint64_t bufSize = m.printkBufSize;
    // A chain that loops back on itself without passing its start would
    // write the same records until the length cap; every index is walked
    // at most once.
    const uint64_t seenBytes = (bufSize + 7) / 8;
    // One bit per byte index: a 4096-byte buffer needs 512 bytes.
    std::unique_ptr<uint8_t[]> seen(new (std::nothrow) uint8_t[seenBytes]());
    if (seen == nullptr) {
        BBOX_ERR("malloc failed.");
        return -1;
    }
    uint64_t idx = m.printkStart;
    uint64_t total = 0;
    while (idx != m.printkNext) {
        // Must come before the bitmap is touched: it proves that idx and a whole record head lie
        // inside the buffer. Running out of room here counts as a normal end.
        if (total > bufSize - kRecordHead || idx > bufSize - kRecordHead) {
            return 0;
        }
        const uint8_t bit = static_cast<uint8_t>(1U << (idx % 8));
        if ((seen[idx / 8] & bit) != 0) {
            BBOX_WAR("klog record chain loops back to [%llu], walk stopped.", static_cast<unsigned long long>(idx));
            return -1;
        }
        // Index 42, for example, is bit 2 of byte 5.
        seen[idx / 8] |= bit;
        uint16_t recLen = 0;
        (void)data.U16(idx + 8, &recLen);
        if (recLen != 0) {
            // Total does not pass bufSize, so neither subtraction can wrap. A record that claims
            // more than what is left ends the walk without an error.
            if (recLen > bufSize - total || recLen > bufSize - idx) {
                return 0;
            }
            total += recLen;
            int32_t ret = BboxKlogMsgDump(data, idx, recLen, logPath);
            if (ret <= 0) {
                BBOX_WAR("msg dump failed. ret [%d]", ret);
                return -1;
            }
        }
        // A zero length, or no room for another head, sends the walk to the start of the buffer.
        // With bufSize 4096, a record at 4080 leads to 0, and one of 64 bytes at 4000 leads to
        // 4064.
        uint64_t nextIdx = (idx + kRecordHead >= bufSize || recLen == 0) ? 0 : idx + recLen;
        // Reaching the start again means that printkNext was not met on the way round, so the
        // chain is broken.
        if (nextIdx == m.printkStart || nextIdx > bufSize) {
            BBOX_WAR("get bad klog next head [%llu]", static_cast<unsigned long long>(nextIdx));
            return -1;
        }
        idx = nextIdx;
    }
    return 0;
}

int32_t BboxKlogSaveFsRingbufferLog(const void *buffer, uint32_t len, const char *logPath)
{
    BBOX_CHK_NULL_PTR(buffer, return -1);
    BboxConstBytes area(static_cast<const uint8_t *>(buffer), len);
    BboxConstBytes block;
    uint32_t countBits = 0;
    uint32_t sizeBits = 0;
    uint64_t headId = 0;
    uint64_t tailId = 0;
    if (!area.Sub(BBOX_KLOG_MANAGE_OFFSET, kRbBlockLen, &block) || !block.U32(kRbCountBits, &countBits) ||
        !block.U32(kRbSizeBits, &sizeBits) || !block.U64(kRbHeadId, &headId) || !block.U64(kRbTailId, &tailId)) {
        return -1;
    }
    // Sizes past 2^31 can not fit an area whose length is 32-bit.
    uint64_t need = 0;
    RingView ring{};
    // The limit keeps the shifts and the 64-bit sum from overflowing; with larger exponents need
    // stays 0 and is refused below. Exponents of 10 and 17 give 1024 * 112 + 131072 = 245760 bytes
    // behind the head.
    if (countBits <= kMaxBits && sizeBits <= kMaxBits) {
        ring.count = 1ULL << countBits;
        ring.dataSize = 1ULL << sizeBits;
        ring.sizeBits = sizeBits;
        need = BBOX_KLOG_HEAD_LEN + ring.count * (kDescLen + kInfoLen) + ring.dataSize;
    }
    // Once this passes, the three arrays are known to fit, which is why the results of the Sub
    // calls below are dropped.
    if (need == 0 || need > len) {
        BBOX_WAR("Invalid param, msg length[%u], text length[%llu].", len, static_cast<unsigned long long>(need));
        return -1;
    }
    uint64_t ringSize = need - BBOX_KLOG_HEAD_LEN;
    (void)area.Sub(BBOX_KLOG_HEAD_LEN, ring.count * kDescLen, &ring.descs);
    (void)area.Sub(BBOX_KLOG_HEAD_LEN + ring.count * kDescLen, ring.count * kInfoLen, &ring.infos);
    (void)area.Sub(BBOX_KLOG_HEAD_LEN + ring.count * (kDescLen + kInfoLen), ring.dataSize, &ring.data);

    std::unique_ptr<RbRecord> rec(new (std::nothrow) RbRecord());
    if (rec == nullptr) {
        BBOX_ERR("malloc failed.");
        return -1;
    }
    uint64_t seq = BboxRbFirstSeq(ring, tailId, headId);
    uint64_t written = 0;
    // Counting output against the ring's size stops a walk over sequence numbers that keep
    // matching; a line that failed counts as 1 so that the sum still grows.
    while (written < ringSize && BboxRbReadValid(ring, &seq, rec.get()) == 0) {
        int32_t n = BboxKlogSaveBuf2Fs(rec->text, rec->textLen, rec->tsNsec / kNsecPerUsec, logPath);
        written += n > 0 ? static_cast<uint64_t>(n) : 1;
        // Taken from the record and not from the old seq plus one, since records that are gone may
        // have been passed over.
        seq = rec->seq + 1;
        std::memset(rec->text, 0, sizeof(rec->text));
    }
    return 0;
}

// Picks the parser by the marker in the management block, trying the record buffer first. When no
// marker matches or the parser fails, the untouched area is saved as a binary file. Either way the
// result is 0, and -1 is left for bad arguments.
int32_t BboxKlogDump(const void *buffer, uint32_t len, const char *logPath)
{
    BBOX_CHK_NULL_PTR(buffer, return -1);
    BBOX_CHK_NULL_PTR(logPath, return -1);
    // The marker tests take no length, so the size has to be checked before the management block
    // is looked at.
    if (len <= BBOX_KLOG_HEAD_LEN) {
        BBOX_ERR("Invalid parameter [len](%u).", len);
        return -1;
    }
    const char *manage = static_cast<const char *>(buffer) + BBOX_KLOG_MANAGE_OFFSET;
    int32_t ret = -1;
    if (BboxKlogIsPrintkInfoLog(manage)) {
        ret = BboxKlogSaveFsPrintkInfoLog(buffer, len, logPath);
    } else if (BboxKlogIsRingBufferLog(manage)) {
        ret = BboxKlogSaveFsRingbufferLog(buffer, len, logPath);
    }
    if (ret != 0) {
        BBOX_WAR("failed to parse klog struct, the klog message may not save completely.");
        if (BboxSaveLogBuf2Fs(logPath, kKernelBin, buffer, len, 0) < 0) {
            BBOX_ERR("failed to save klog info into file %s", kKernelBin);
        }
    }
    return 0;
}
