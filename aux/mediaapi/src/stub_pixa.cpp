// Every export of libmediaapi, each returning at once with its fixed result.
// The six no-op bounds-checked names some builds of this interface carry are
// not exported: a process that bound them here would lose all its bounds
// checks while every call reported success.
#include "media_api.h"

// Answers every call without reading its arguments, apart from JpegCalBackFree's copy and
// assignment. Setters drop their value and getters return a constant, which is zero, null or false
// except for IsCompressData. No state passes from one call to the next, so success from a create
// or control call says nothing about work done.
int CreatePixaApi(IPIXAAPI *&) { return 0; }
int PixaCtl(IPIXAAPI *&, int, pixaapi_ctl_msg *) { return 0; }
int DestroyPixaApi(IPIXAAPI *&) { return 0; }
// Reports success but leaves the output memory as it was, so a caller reads back whatever it put
// there.
int PixaGetOutParameter(void *, void *, int) { return 0; }
int CreateVdecApi(IPIXAAPI *&, int) { return 0; }
int VdecCtl(IPIXAAPI *&, int, pixaapi_ctl_msg *, int) { return 0; }
int DestroyVdecApi(IPIXAAPI *&, int) { return 0; }
// Every configuration yields 0, so two creations cannot be told apart by their result.
int CreateVenc(VencConfig *) { return 0; }
int RunVenc(int, VencInMsg *) { return 0; }
int DestroyVenc(int) { return 0; }

AutoBuffer::AutoBuffer() : word0_(0), word1_(0), word2_(0) {}
// Copies nothing: a copy starts empty, as the default one does.
AutoBuffer::AutoBuffer(const AutoBuffer &) : word0_(0), word1_(0), word2_(0) {}
// There is nothing to release, since allocBuffer never allocates. Being defined here rather than
// inline in the header makes the destructor an export.
AutoBuffer::~AutoBuffer() {}
void AutoBuffer::Reset() {}
// Null comes back for every size, 0 and negative ones included, so a caller must test the result
// before writing.
char *AutoBuffer::allocBuffer(int) { return nullptr; }

FrameData::FrameData() : first_(0) {}
FrameData::~FrameData() {}
void FrameData::SetChanId(int) {}
int FrameData::ChanId() { return 0; }
void FrameData::SetFrameId(unsigned long) {}
unsigned long FrameData::FrameId() { return 0; }
void FrameData::SetStatus(::Status) {}
::Status FrameData::Status() { return ::Status{}; }
void FrameData::SetAlignedWidth(int) {}
int FrameData::AlignedWidth() { return 0; }
void FrameData::SetAlignedHeight(int) {}
int FrameData::AlignedHeight() { return 0; }
void FrameData::SetRealWidth(int) {}
int FrameData::RealWidth() { return 0; }
void FrameData::SetRealHeight(int) {}
int FrameData::RealHeight() { return 0; }
void FrameData::SetOutBuffer(const unsigned char *) {}
// Null goes together with the size of 0 from OutBufferSize, so the pair reads as an empty buffer.
unsigned char *FrameData::OutBuffer() { return nullptr; }
void FrameData::SetOutBufferSize(int) {}
int FrameData::OutBufferSize() { return 0; }
void FrameData::SetOffsetPayloadY(unsigned) {}
unsigned FrameData::OffsetPayloadY() { return 0; }
void FrameData::SetOffsetPayloadC(unsigned) {}
unsigned FrameData::OffsetPayloadC() { return 0; }
void FrameData::SetOffsetHeadY(unsigned) {}
unsigned FrameData::OffsetHeadY() { return 0; }
void FrameData::SetOffsetHeadC(unsigned) {}
unsigned FrameData::OffsetHeadC() { return 0; }
void FrameData::SetStridePayload(unsigned) {}
unsigned FrameData::StridePayload() { return 0; }
void FrameData::SetStrideHead(unsigned) {}
unsigned FrameData::StrideHead() { return 0; }
void FrameData::SetBitdepth(unsigned) {}
unsigned FrameData::Bitdepth() { return 0; }
void FrameData::SetVideoFormat(::VideoFormat) {}
::VideoFormat FrameData::VideoFormat() { return ::VideoFormat{}; }
void FrameData::SetImageFormat(::ImageFormat) {}
::ImageFormat FrameData::ImageFormat() { return ::ImageFormat{}; }
void FrameData::SetKoaiData(const void *) {}
void *FrameData::KoaiData() { return nullptr; }
void FrameData::SetCompressStatus(bool) {}
// The one getter with a non-zero answer: even after SetCompressStatus(false) it returns true.
bool FrameData::IsCompressData() { return true; }

VdecInMsg::VdecInMsg() : first_(0) {}
VdecInMsg::~VdecInMsg() {}
void VdecInMsg::SetVideoFormat(::VideoFormat) {}
::VideoFormat VdecInMsg::VideoFormat() { return ::VideoFormat{}; }
void VdecInMsg::SetImageFormat(::ImageFormat) {}
::ImageFormat VdecInMsg::ImageFormat() { return ::ImageFormat{}; }
void VdecInMsg::SetInBuffer(const void *) {}
void *VdecInMsg::InBuffer() { return nullptr; }
void VdecInMsg::SetInBufferSize(int) {}
int VdecInMsg::InBufferSize() { return 0; }
void VdecInMsg::SetKoaiData(const void *) {}
void *VdecInMsg::KoaiData() { return nullptr; }
// The reference passed in is dropped when the call ends. A caller that moves in its last one loses
// the object.
void VdecInMsg::SetKoaiDataSp(std::shared_ptr<KOAI_DATA_SP>) {}
std::shared_ptr<KOAI_DATA_SP> VdecInMsg::KoaiDataSp() { return {}; }
void VdecInMsg::SetChannelId(int) {}
int VdecInMsg::ChannelId() { return 0; }
// The callback is not stored or called, so a caller that waits for a frame through it gets none.
void VdecInMsg::SetFrameReturn(void (*)(FrameData &)) {}
void (*VdecInMsg::FrameReturn())(FrameData &) { return nullptr; }
void VdecInMsg::SetErrReport(void (*)(VDECERR *)) {}
void (*VdecInMsg::ErrReport())(VDECERR *) { return nullptr; }
void VdecInMsg::SetEos(bool) {}
bool VdecInMsg::IsEos() { return false; }
void VdecInMsg::SetOneInOneOutMode(bool) {}
bool VdecInMsg::IsOneInOneOutMode() { return false; }

// Unlike the assignment below, this does copy the fields. As no method here stores anything else
// in them, the copied values are zeros.
JpegCalBackFree::JpegCalBackFree(JpegCalBackFree &other)
    : flag_(other.flag_), word0_(other.word0_), word1_(other.word1_)
{
}
// The pointer is not kept, so the call operator has nothing to free and the buffer remains the
// caller's to release.
void JpegCalBackFree::setBuf(void *) {}
void JpegCalBackFree::setBuf(void *, unsigned long) {}
void JpegCalBackFree::operator()() {}
// Copies nothing and hands back its argument.
JpegCalBackFree &JpegCalBackFree::operator=(JpegCalBackFree &other) { return other; }

void PngOutputInfoAPI::FreeOutputMemory() {}
