// Builds a data-model element array at compile time: rows are added in
// order, repeated register rows get numbered names, and Done() refuses (as a
// compile error) an array whose row count is not the declared length.
#ifndef BBOX_MODEL_BBOX_MODEL_BUILDER_H
#define BBOX_MODEL_BBOX_MODEL_BUILDER_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "bbox_plaintext.h"

template <size_t N>
class ModelTableBuilder {
public:
    constexpr ModelTableBuilder &Add(const char *name, uint32_t type, uint32_t arg1, uint32_t arg2)
    {
        return AddNamed(name, kNoIndex, "", type, arg1, arg2);
    }

    // `count` rows named prefix<i>suffix for i = first .., at offsets
    // offset + k * step, each `width` bytes (or the given second parameter).
    constexpr ModelTableBuilder &Seq(const char *prefix, uint32_t first, uint32_t count, const char *suffix,
                                     uint32_t type, uint32_t offset, uint32_t step, uint32_t width)
    {
        for (uint32_t k = 0; k < count; ++k) {
            AddNamed(prefix, first + k, suffix, type, offset + k * step, width);
        }
        return *this;
    }

    constexpr ModelTableBuilder &AddNamed(const char *prefix, uint32_t index, const char *suffix, uint32_t type,
                                          uint32_t arg1, uint32_t arg2)
    {
        if (count_ >= N) {
            TooManyRows();
        }
        ModelElement &e = rows_[count_++];
        size_t at = 0;
        Put(e, at, prefix);
        if (index != kNoIndex) {
            PutNumber(e, at, index);
        }
        Put(e, at, suffix);
        e.type = type;
        e.arg1 = arg1;
        e.arg2 = arg2;
        return *this;
    }

    constexpr std::array<ModelElement, N> Done() const
    {
        if (count_ != N) {
            WrongRowCount();
        }
        return rows_;
    }

private:
    static constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

    // Not constexpr: reaching one of these while building a table at compile
    // time is a compile error that names the fault.
    static void TooManyRows() {}
    static void WrongRowCount() {}
    static void NameTooLong() {}

    static constexpr void Put(ModelElement &e, size_t &at, const char *text)
    {
        for (size_t i = 0; text[i] != '\0'; ++i) {
            if (at + 1 >= BBOX_ELEM_NAME_LEN) {
                NameTooLong();
            }
            e.name[at++] = text[i];
        }
    }

    static constexpr void PutNumber(ModelElement &e, size_t &at, uint32_t value)
    {
        char digits[10] = {};
        size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0) {
            char one[2] = {digits[--n], '\0'};
            Put(e, at, one);
        }
    }

    std::array<ModelElement, N> rows_{};
    size_t count_ = 0;
};

#endif
