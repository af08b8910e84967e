// The source record of the formatted-input engine (SecInputS). Internal: the
// library's entry points fill one in per call; nothing outside the library
// knows its layout.
#ifndef BOUNDS_FORMAT_INPUT_H
#define BOUNDS_FORMAT_INPUT_H

#include <cstddef>
#include <cstdio>

#include "boundsafe.h"

namespace bounds {

// Kinds of source. A block-mode stream gains kScanFileBuffered once its block
// buffer has held data, which is what tells the end of the call that the
// stream has to be put back.
inline constexpr int kScanString = 1;
inline constexpr int kScanFileBlock = 2;
inline constexpr int kScanFileChar = 4;
inline constexpr int kScanFileBuffered = 8;

// Block mode reads 1024 bytes at a time behind room for a byte-order mark
// that turned out not to be one, plus a terminator.
inline constexpr size_t kScanBomSize = 3;
inline constexpr size_t kScanBlockSize = 1024;
inline constexpr size_t kScanBufferSize = kScanBomSize + kScanBlockSize + 1;

}  // namespace bounds

struct SecFileStream {
    int flag;
    size_t count;        // characters left in the string or in the block buffer
    const char *cur;     // next character of the string or of the block buffer
    FILE *pf;            // block and character mode
    long oriFilePos;     // block mode: stream position at the first read, -1 before it
    size_t fileRealRead; // block mode: bytes taken from the stream, a dropped BOM included
    bool fileEnded;      // block mode: a refill found nothing more
    char base[bounds::kScanBufferSize];  // block buffer; never cleared, only written
};

namespace bounds {

inline void ScanInitString(SecFileStream *s, const char *text, size_t length)
{
    s->flag = kScanString;
    s->count = length;
    s->cur = text;
    s->pf = nullptr;
    s->oriFilePos = -1;
    s->fileRealRead = 0;
    s->fileEnded = false;
}

inline void ScanInitFile(SecFileStream *s, FILE *stream, int kind)
{
    s->flag = kind;
    s->count = 0;
    s->cur = s->base;
    s->pf = stream;
    s->oriFilePos = -1;
    s->fileRealRead = 0;
    s->fileEnded = false;
}

}  // namespace bounds

#endif
