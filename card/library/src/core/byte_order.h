// Little-endian numbers in byte buffers that leave or reach a device (MCU
// frames, label items, driver request buffers): one reader and writer per
// width, so every buffer is read and built the same way.
#ifndef VCMI_BYTE_ORDER_H
#define VCMI_BYTE_ORDER_H

inline unsigned int VcmiLe16(const unsigned char *p)
{
    return static_cast<unsigned int>(p[0]) | static_cast<unsigned int>(p[1]) << 8;
}

inline unsigned int VcmiLe32(const unsigned char *p)
{
    return static_cast<unsigned int>(p[0]) | static_cast<unsigned int>(p[1]) << 8 |
           static_cast<unsigned int>(p[2]) << 16 | static_cast<unsigned int>(p[3]) << 24;
}

inline void VcmiPutLe16(unsigned char *p, unsigned int v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

inline void VcmiPutLe32(unsigned char *p, unsigned int v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

#endif
