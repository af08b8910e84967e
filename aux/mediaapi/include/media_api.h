// libmediaapi: the link-time interface of the media engine (image
// processing, video decoding and encoding, JPEG and PNG output) with no
// media work behind it: every function returns at once with a fixed result.
// The symbol names, mangled with their full signatures, are the interface;
// the argument types are opaque.
#ifndef MEDIA_API_H
#define MEDIA_API_H

#include <cstdint>
#include <memory>

// Gives each declared function and class default visibility, so the symbols stay exported even
// when the library is built with hidden visibility. The pixa and vdec functions work on a caller's
// IPIXAAPI pointer taken by reference, while the venc functions take a plain int. VdecInMsg has
// setters for input and for callbacks, one of which receives a FrameData. No setter's value
// reaches its getter, so the calls need no order.
#define MEDIA_API __attribute__((visibility("default")))

struct IPIXAAPI;
struct pixaapi_ctl_msg;
struct VencConfig;
struct VencInMsg;
struct VDECERR;
struct KOAI_DATA_SP;

// No enumerators are declared, but the fixed int base lets each enum hold any int, and
// value-initialising one gives 0.
enum Status : int {};
enum VideoFormat : int {};
enum ImageFormat : int {};

MEDIA_API int CreatePixaApi(IPIXAAPI *&api);
MEDIA_API int PixaCtl(IPIXAAPI *&api, int cmd, pixaapi_ctl_msg *msg);
MEDIA_API int DestroyPixaApi(IPIXAAPI *&api);
MEDIA_API int PixaGetOutParameter(void *in, void *out, int size);
MEDIA_API int CreateVdecApi(IPIXAAPI *&api, int channel);
MEDIA_API int VdecCtl(IPIXAAPI *&api, int cmd, pixaapi_ctl_msg *msg, int channel);
MEDIA_API int DestroyVdecApi(IPIXAAPI *&api, int channel);
MEDIA_API int CreateVenc(VencConfig *config);
MEDIA_API int RunVenc(int handle, VencInMsg *msg);
MEDIA_API int DestroyVenc(int handle);

class MEDIA_API AutoBuffer {
public:
    AutoBuffer();
    AutoBuffer(const AutoBuffer &other);
    ~AutoBuffer();
    void Reset();
    char *allocBuffer(int size);

private:
    // Both constructors zero these words. They set the object's size, 8 + 8 + 4 bytes padded to 24
    // on 64-bit targets, which callers compile into their own code, so changing them means
    // rebuilding callers.
    [[maybe_unused]] uint64_t word0_;
    [[maybe_unused]] uint64_t word1_;
    [[maybe_unused]] uint32_t word2_;
};

class MEDIA_API FrameData {
public:
    FrameData();
    ~FrameData();
    void SetChanId(int id);
    int ChanId();
    // unsigned long and unsigned long long mangle differently even where both have 64 bits, so
    // respelling the type renames the symbol.
    void SetFrameId(unsigned long id);
    unsigned long FrameId();
    // The leading colons are needed because inside the class the plain name Status means the
    // member function, not the enum.
    void SetStatus(::Status status);
    ::Status Status();
    void SetAlignedWidth(int width);
    int AlignedWidth();
    void SetAlignedHeight(int height);
    int AlignedHeight();
    void SetRealWidth(int width);
    int RealWidth();
    void SetRealHeight(int height);
    int RealHeight();
    void SetOutBuffer(const unsigned char *buffer);
    unsigned char *OutBuffer();
    void SetOutBufferSize(int size);
    int OutBufferSize();
    void SetOffsetPayloadY(unsigned offset);
    unsigned OffsetPayloadY();
    void SetOffsetPayloadC(unsigned offset);
    unsigned OffsetPayloadC();
    void SetOffsetHeadY(unsigned offset);
    unsigned OffsetHeadY();
    void SetOffsetHeadC(unsigned offset);
    unsigned OffsetHeadC();
    void SetStridePayload(unsigned stride);
    unsigned StridePayload();
    void SetStrideHead(unsigned stride);
    unsigned StrideHead();
    void SetBitdepth(unsigned depth);
    unsigned Bitdepth();
    void SetVideoFormat(::VideoFormat format);
    ::VideoFormat VideoFormat();
    void SetImageFormat(::ImageFormat format);
    ::ImageFormat ImageFormat();
    void SetKoaiData(const void *data);
    void *KoaiData();
    void SetCompressStatus(bool compressed);
    bool IsCompressData();

private:
    [[maybe_unused]] uint64_t first_;
};

class MEDIA_API VdecInMsg {
public:
    VdecInMsg();
    ~VdecInMsg();
    void SetVideoFormat(::VideoFormat format);
    ::VideoFormat VideoFormat();
    void SetImageFormat(::ImageFormat format);
    ::ImageFormat ImageFormat();
    void SetInBuffer(const void *buffer);
    void *InBuffer();
    void SetInBufferSize(int size);
    int InBufferSize();
    void SetKoaiData(const void *data);
    void *KoaiData();
    // Passed by value, so the call holds its own reference only until it ends.
    void SetKoaiDataSp(std::shared_ptr<KOAI_DATA_SP> data);
    std::shared_ptr<KOAI_DATA_SP> KoaiDataSp();
    void SetChannelId(int id);
    int ChannelId();
    void SetFrameReturn(void (*callback)(FrameData &));
    void (*FrameReturn())(FrameData &);
    void SetErrReport(void (*callback)(VDECERR *));
    void (*ErrReport())(VDECERR *);
    void SetEos(bool eos);
    bool IsEos();
    void SetOneInOneOutMode(bool mode);
    bool IsOneInOneOutMode();

private:
    [[maybe_unused]] uint64_t first_;
};

// Copying and assignment take a non-const reference, so a const object cannot be the source of
// either.
class MEDIA_API JpegCalBackFree {
public:
    JpegCalBackFree() = default;
    JpegCalBackFree(JpegCalBackFree &other);
    void setBuf(void *buffer);
    void setBuf(void *buffer, unsigned long size);
    void operator()();
    JpegCalBackFree &operator=(JpegCalBackFree &other);

private:
    // The initialisers matter because the copy constructor reads all three fields, even of an
    // object that was only default-constructed.
    unsigned char flag_ = 0;
    uint64_t word0_ = 0;
    uint64_t word1_ = 0;
};

class MEDIA_API PngOutputInfoAPI {
public:
    void FreeOutputMemory();
};

#endif
