// Electronic label images for EEPROMs of the simulated machine, built here
// independently of the library: the magic, then item areas of CRC-16/XMODEM,
// length and data.
#ifndef CARD_LIBRARY_TESTS_ELABEL_IMAGE_H
#define CARD_LIBRARY_TESTS_ELABEL_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

namespace card_test {

constexpr size_t kLabelSize = 2360;

struct LabelItem {
    unsigned char id;
    size_t offset;
    size_t maxLen;
};

// The items the tests use, with their place in the image.
constexpr LabelItem kLabelManufacturer{33, 228, 68};
constexpr LabelItem kLabelProductName{34, 300, 68};
constexpr LabelItem kLabelSerialNumber{35, 372, 68};
constexpr LabelItem kLabelItem36{36, 444, 68};
constexpr LabelItem kLabelBoardProductName{49, 660, 68};
constexpr LabelItem kLabelBoardModel{50, 732, 68};
constexpr LabelItem kLabelModel{104, 2036, 48};

inline uint16_t Crc16Xmodem(const uint8_t *data, size_t len)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < len; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

class LabelImage {
public:
    LabelImage() : bytes_(kLabelSize, 0) { bytes_[0] = 0x42, bytes_[1] = 0x41, bytes_[2] = 0x4c, bytes_[3] = 0x45; }

    // Stores text as the item's data with its CRC; `storedLen` replaces the
    // length (the CRC then covers that many bytes).
    LabelImage &Item(const LabelItem &item, const std::string &text, int storedLen = -1)
    {
        size_t len = storedLen >= 0 ? static_cast<size_t>(storedLen) : text.size();
        for (size_t i = 0; i < text.size(); ++i) {
            bytes_[item.offset + 4 + i] = static_cast<uint8_t>(text[i]);
        }
        uint16_t crc = Crc16Xmodem(&bytes_[item.offset + 4], len);
        Put16(item.offset, crc);
        Put16(item.offset + 2, static_cast<uint16_t>(len));
        return *this;
    }

    LabelImage &BreakCrc(const LabelItem &item)
    {
        bytes_[item.offset] ^= 0x5a;
        return *this;
    }

    const std::vector<uint8_t> &Bytes() const { return bytes_; }

    // "eeprom.<addr>.data" text: `lead` bytes of 0xff, then the image.
    std::string DataKey(size_t lead) const
    {
        std::string text;
        for (size_t i = 0; i < lead + bytes_.size(); ++i) {
            if (i > 0) {
                text += ' ';
            }
            text += std::to_string(i < lead ? 0xff : bytes_[i - lead]);
        }
        return text;
    }

private:
    void Put16(size_t at, uint16_t v)
    {
        bytes_[at] = static_cast<uint8_t>(v);
        bytes_[at + 1] = static_cast<uint8_t>(v >> 8);
    }

    std::vector<uint8_t> bytes_;
};

// An EEPROM at 0x50 of `bus` holding `image` at `offset`.
inline std::string LabelEeprom(int bus, size_t offset, const LabelImage &image)
{
    return "[i2c " + std::to_string(bus) + "]\neeprom.0x50 = 4096\neeprom.0x50.data = " + image.DataKey(offset) +
           "\n";
}

}  // namespace card_test

#endif
