/*
 * Allocates, zeroes and frees a chunk's byte buffer; a failed allocation is reported as false, not
 * thrown.
 */
#include <new>

#include "boundsafe.h"
#include "chunk_pool.h"

namespace analysis::vtvp::common::memory {

bool Chunk::Init()
{
    if (bufferSize_ == 0) {
        return true;
    }
    buffer_.reset(new (std::nothrow) uint8_t[bufferSize_]);
    if (buffer_ == nullptr) {
        return false;
    }
    Clear();
    return true;
}

void Chunk::Uninit()
{
    buffer_.reset();
    // With the size gone too, a later Init succeeds without allocating.
    bufferSize_ = 0;
}

void Chunk::Clear()
{
    if (buffer_ != nullptr) {
        (void)memset_s(buffer_.get(), bufferSize_, 0, bufferSize_);
    }
    usedSize_ = 0;
}

}  // namespace analysis::vtvp::common::memory
