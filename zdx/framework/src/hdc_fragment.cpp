// Fragments of the HDC session layer: checking one driver buffer and joining
// the fragments of a message.
#include <cstdlib>

#include "boundsafe.h"
#include "zdx_byte_reader.h"
#include "zdx_hdc.h"
#include "zdx_log.h"
#include "zdx_types.h"

namespace Zdx {

// The header is read in order: length, type, then the last-fragment flag. The view points into
// buf, so buf must outlive it, and out is left alone on failure.
bool ParseHdcFragment(const void *buf, size_t bufLen, HdcFragmentView *out)
{
    ByteReader r(buf, bufLen);
    uint32_t len = 0;
    uint32_t type = 0;
    uint8_t isLast = 0;
    const uint8_t *data = nullptr;
    if (!r.Read(&len) || !r.Read(&type) || !r.Read(&isLast) || type != HDC_PACKET_TYPE || !r.Take(len, &data)) {
        ZDX_LOGE("buf_len : %zu, packet->len: %u", bufLen, len);
        return false;
    }
    out->data = data;
    out->len = len;
    out->isLast = isLast == 1;
    return true;
}

bool HdcFragmentAssembler::Add(const void *buf, size_t bufLen)
{
    HdcFragmentView f;
    // size_ never exceeds limit_, so the subtraction cannot wrap. A refusal is lasting: once
    // failed_ is set, later fragments are refused too.
    if (failed_ || complete_ || !ParseHdcFragment(buf, bufLen, &f) || f.len > limit_ - size_) {
        if (complete_) {
            ZDX_LOGE("fragment after the last one of a message");
        } else if (!failed_ && f.data != nullptr) {
            ZDX_LOGE("message larger than %u bytes refused", limit_);
        }
        failed_ = true;
        return false;
    }
    if (f.len > capacity_ - size_) {
        // Starts at the first fragment's exact size and then doubles: three fragments of 1000
        // bytes give 1000, 2000 and 4000. Cutting back to limit_ still leaves room, since the
        // fragment was checked against it.
        size_t want = capacity_ == 0 ? f.len : capacity_;
        while (want < size_ + f.len) {
            want *= 2;
        }
        if (want > limit_) {
            want = limit_;
        }
        // On failure realloc leaves the old block in place, and the destructor frees it.
        auto *grown = static_cast<uint8_t *>(std::realloc(buf_, want));
        if (grown == nullptr) {
            ZDX_LOGE("Ide Xrmalloc Failed");
            failed_ = true;
            return false;
        }
        buf_ = grown;
        capacity_ = want;
    }
    // An empty first fragment leaves buf_ null, so the copy is skipped.
    if (f.len > 0) {
        int err = memcpy_s(buf_ + size_, capacity_ - size_, f.data, f.len);
        if (err != 0) {
            ZDX_LOGE("memory copy failed, ret: %d", err);
            failed_ = true;
            return false;
        }
    }
    size_ += f.len;
    complete_ = f.isLast;
    return true;
}

// The joined bytes are handed over as they are: IdeXfree releases what
// realloc made, and no third copy of a large message is made.
void *HdcFragmentAssembler::Take()
{
    if (size_ == 0) {
        return nullptr;
    }
    // Clearing buf_ passes ownership to the caller; otherwise the destructor would free the same
    // block.
    void *out = buf_;
    buf_ = nullptr;
    size_ = capacity_ = 0;
    return out;
}

HdcFragmentAssembler::~HdcFragmentAssembler()
{
    std::free(buf_);
}

}  // namespace Zdx
