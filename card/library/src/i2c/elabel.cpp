// The electronic label image: loaded from its EEPROM once per process,
// verified item by item, repaired and written back under the label's lock
// file. The label is identity data that nothing can recreate, so a repair
// only replaces what is damaged.
#include <cstring>
#include <string>
#include <vector>

#include "boundsafe.h"
#include "seam/sleep.h"
#include "vcmi_device.h"
#include "vcmi_elabel.h"
#include "vcmi_env.h"
#include "vcmi_i2c.h"
#include "core/byte_order.h"
#include "core/vcmi_internal.h"
#include "vcmi_records.h"

namespace {

// Keeps one label image per process in memory and serves reads and writes of its items from there.
// The first access loads the image from the EEPROM under the lock file, checks the magic and each
// item's CRC, and puts defaults in place of damaged items. Writes change the image first, renew
// the item's length and CRC, and then send the whole image back by an erase and a write. The
// image, its loaded flag and the bus path are shared by all functions, so a change of bus path
// affects later accesses by any caller.
struct ItemRow {
    unsigned char id;
    unsigned short offset;  // of the item's area in the image
    unsigned short maxLen;
};

// Areas lie back to back after the four magic bytes, each being a 4-byte header plus maxLen: item
// 16 starts at 4 and ends at 4 + 4 + 4 = 12, where item 17 begins. Changing a length moves all
// later offsets. The row with the highest offset must stay last, as the size check below looks at
// that row alone.
constexpr ItemRow kItems[] = {
    {16, 4, 4},       {17, 12, 68},     {18, 84, 68},     {32, 156, 68},    {33, 228, 68},    {34, 300, 68},
    {35, 372, 68},    {36, 444, 68},    {37, 516, 68},    {48, 588, 68},    {49, 660, 68},    {50, 732, 68},
    {51, 804, 68},    {52, 876, 68},    {53, 948, 68},    {54, 1020, 68},   {96, 1092, 68},   {97, 1164, 68},
    {98, 1236, 68},   {99, 1308, 68},   {100, 1380, 496}, {101, 1880, 48},  {102, 1932, 48},  {103, 1984, 48},
    {104, 2036, 48},  {80, 2088, 268},
};
static_assert(sizeof(kItems) / sizeof(kItems[0]) == VCMI_ELABEL_ITEM_COUNT, "26 label items");
static_assert(kItems[VCMI_ELABEL_ITEM_COUNT - 1].offset + 4 + kItems[VCMI_ELABEL_ITEM_COUNT - 1].maxLen ==
                  VCMI_ELABEL_SIZE,
              "the last item area ends the image");

constexpr size_t kItemHeader = 4;  // CRC and length, 16 bits each
constexpr int kReadTries = 5;
constexpr int kWriteTries = 5;
constexpr unsigned int kRetryGapUs = 1;
constexpr int kInitTries = 3;
constexpr char kDefaultItem[] = "";
constexpr char kLockPath[] = "/run/elabel_lock_flag";

// The process's image; `g_loaded` once it holds a verified or repaired label.
unsigned char g_image[VCMI_ELABEL_SIZE];
bool g_loaded = false;
// Every EEPROM access uses this bus; vcmi_elabel_set_i2c_path replaces it.
std::string g_busPath = VCMI_ELABEL_DEFAULT_BUS;

// Stores the magic lowest byte first, so the image doesn't depend on the host's byte order:
// 0x11223344 would be stored as 44 33 22 11.
void PutMagic(unsigned char *image)
{
    for (int i = 0; i < 4; ++i) {
        image[i] = static_cast<unsigned char>(VCMI_ELABEL_MAGIC >> (8 * i));
    }
}

bool HasMagic(const unsigned char *image)
{
    unsigned int magic = 0;
    // Goes from the highest byte down to undo the order used by PutMagic.
    for (int i = 3; i >= 0; --i) {
        magic = (magic << 8) | image[i];
    }
    return magic == VCMI_ELABEL_MAGIC;
}

// The label's place in the EEPROM depends on the chip, and read, erase and write must all use this
// same value.
unsigned long LabelOffset()
{
    return vcmi_chip_is_wren() ? VCMI_ELABEL_OFFSET_WREN : VCMI_ELABEL_OFFSET;
}

// Turns an item id into its table row, or -1 for an unknown id; callers must check before indexing
// kItems.
int ItemIndex(unsigned char id)
{
    for (int i = 0; i < VCMI_ELABEL_ITEM_COUNT; ++i) {
        if (kItems[i].id == id) {
            return i;
        }
    }
    return -1;
}

// The CRC covers the data bytes alone, not the stored length. The caller must have checked len
// against maxLen, since nothing here limits the read.
unsigned short ComputeCrc(const unsigned char *image, const ItemRow &row, unsigned short len)
{
    return vcmi_crc16(image + row.offset + kItemHeader, len);
}

// True when the item's stored length fits and its CRC matches.
bool ItemIsIntact(const unsigned char *image, int index)
{
    const ItemRow &row = kItems[index];
    unsigned short crc = static_cast<unsigned short>(VcmiLe16(image + row.offset));
    unsigned short len = static_cast<unsigned short>(VcmiLe16(image + row.offset + 2));
    // The length has to be checked before the CRC: a corrupt length such as 65535 would otherwise
    // send the CRC far past the end of the image.
    if (len > row.maxLen) {
        VCMI_LOG_ERR("item(%d) data length %d > max_len %d ", row.id, len, row.maxLen);
        return false;
    }
    if (ComputeCrc(image, row, len) != crc) {
        VCMI_LOG_ERR("item(%d) crc error,set default", row.id);
        return false;
    }
    return true;
}

// The damaged items of an image, in table order.
std::vector<int> DamagedItems(const unsigned char *image)
{
    std::vector<int> damaged;
    for (int i = 0; i < VCMI_ELABEL_ITEM_COUNT; ++i) {
        if (!ItemIsIntact(image, i)) {
            damaged.push_back(i);
        }
    }
    return damaged;
}

// Resets one item in the given image, and only in memory. The magic is written as well, so an
// image built from zeros becomes a recognisable label.
int ItemSetDefault(unsigned char *image, int index)
{
    const ItemRow &row = kItems[index];
    PutMagic(image);
    unsigned char *data = image + row.offset + kItemHeader;
    // No bytes of a damaged item linger behind its new length.
    std::memset(data, 0, row.maxLen);
    int err = memcpy_s(data, row.maxLen, kDefaultItem, sizeof(kDefaultItem));
    if (err != 0) {
        VCMI_LOG_ERR("[vcmi_elabel_item_set_default] memcpy_s failed. ret is %d", err);
        return VCMI_ERR_SECURE_FUNC;
    }
    auto len = static_cast<unsigned short>(std::strlen(kDefaultItem));
    // The length and CRC are renewed after the data, because the CRC is computed from the bytes
    // now in place.
    VcmiPutLe16(image + row.offset + 2, len);
    VcmiPutLe16(image + row.offset, ComputeCrc(image, row, len));
    return VCMI_OK;
}

// Erase, then write the image; the caller holds the lock.
int WriteBack()
{
    std::vector<unsigned char> copy(g_image, g_image + VCMI_ELABEL_SIZE);
    // Until the write is done the EEPROM holds zeros, so the lock must cover both steps; another
    // process loading in between would find no label.
    int ret = vcmi_flash_erase_elabel();
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("fail to driver_flash_erase_elabel. ret is  %d", ret);
        return VCMI_ERR_INTERNAL;
    }
    ret = vcmi_flash_write_elabel(copy.data(), VCMI_ELABEL_SIZE);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("fail to driver_flash_write_elabel. ret is %d", ret);
        return VCMI_ERR_INTERNAL;
    }
    return VCMI_OK;
}

// Retries a failed bus read up to five times with a short pause. The buffer must hold four bytes.
int ReadMagic(unsigned char *magic)
{
    for (int i = 0; i < kReadTries; ++i) {
        if (vcmi_flash_read_elabel(magic, 4) == VCMI_OK) {
            return VCMI_OK;
        }
        zentra_sleep_us(kRetryGapUs);
    }
    return VCMI_ERR_INTERNAL;
}

// Load and repair with the lock held.
int LoadLocked()
{
    unsigned char magic[4] = {0};
    if (ReadMagic(magic) != VCMI_OK) {
        VCMI_LOG_ERR("read elabel magic num failed");
        return VCMI_ERR_INTERNAL;
    }
    // A readable EEPROM without the magic is taken as having no label: the image is built from
    // defaults and written back at once.
    if (!HasMagic(magic)) {
        std::memset(g_image, 0, sizeof(g_image));
        (void)vcmi_elabel_set_default();
        // Set before the write, so the defaults can be served from memory even if the EEPROM can't
        // be written.
        g_loaded = true;
        VCMI_LOG_ERR("vcmi_elabel_init: magic number is valid :set elabel to default.");
        if (WriteBack() != VCMI_OK) {
            VCMI_LOG_ERR("vcmi_elabel_init: fail to write flash.");
            return VCMI_ERR_INTERNAL;
        }
        return VCMI_OK;
    }
    std::vector<unsigned char> image(VCMI_ELABEL_SIZE);
    std::vector<int> damaged;
    bool readOnce = false;
    // Damage may come from the transfer and not from the EEPROM, so the image is read again, up to
    // five times, and the first intact read ends the load. Repair starts only when no read was
    // intact.
    for (int i = 0; i < kReadTries; ++i) {
        if (vcmi_flash_read_elabel(image.data(), VCMI_ELABEL_SIZE) != VCMI_OK) {
            continue;
        }
        readOnce = true;
        damaged = DamagedItems(image.data());
        if (damaged.empty()) {
            std::memcpy(g_image, image.data(), VCMI_ELABEL_SIZE);
            g_loaded = true;
            return VCMI_OK;
        }
    }
    // A label that could not be read at all is left as it is: writing
    // anything over it would lose what a later read may still find.
    if (!readOnce) {
        VCMI_LOG_ERR("vcmi_elabel_init:fail to read elabel");
        return VCMI_ERR_INTERNAL;
    }
    // The image is taken as read and only the items listed as damaged are reset, so intact
    // identity data survives the repair.
    std::memcpy(g_image, image.data(), VCMI_ELABEL_SIZE);
    for (int index : damaged) {
        (void)ItemSetDefault(g_image, index);
    }
    g_loaded = true;
    VCMI_LOG_ERR("vcmi_elabel_init:fail to read and verify elabel,set elabel to default");
    if (WriteBack() != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_elabel_init: fail to write flash");
    }
    // A repaired load still returns an error to tell the caller that data was lost, yet g_loaded
    // is set. Later calls therefore work from the repaired image without loading again.
    return VCMI_ERR_INTERNAL;
}

}  // namespace

extern "C" {

// The new path counts from the next EEPROM access on; a null pointer leaves the current one in
// place.
void vcmi_elabel_set_i2c_path(const char *path)
{
    if (path != nullptr) {
        g_busPath = path;
    }
}

// On success *fd holds the lock and must be handed to vcmi_elabel_set_unlock. A busy lock and a
// file that can't be opened return the same code; only the second is logged here, so callers log
// the busy case themselves.
int vcmi_elabel_set_lock(int *fd, int cycles)
{
    if (fd == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    switch (VcmiLockFile(kLockPath, cycles, fd)) {
        case VcmiLockResult::Taken:
            return VCMI_OK;
        case VcmiLockResult::OpenFailed:
            VCMI_LOG_ERR("elabel_get_lock:open file %s failed.", kLockPath);
            return VCMI_ERR_OPEN_FILE;
        case VcmiLockResult::Busy:
            break;
    }
    return VCMI_ERR_OPEN_FILE;
}

void vcmi_elabel_set_unlock(int fd)
{
    if (fd < 0) {
        VCMI_LOG_ERR("vcmi_elabel_set_unlock:fd is invalid. fd = %d", fd);
        return;
    }
    VcmiUnlockFile(fd);
}

// Passes the bus result through unchanged; the loaders above accept VCMI_OK alone as success.
int vcmi_flash_read_elabel(unsigned char *buf, unsigned int len)
{
    int ret = vcmi_i2c_get_data(g_busPath.c_str(), VCMI_ELABEL_SLAVE, LabelOffset(), buf, len);
    if (ret < 0) {
        VCMI_LOG_ERR("call vcmi_i2c_get_data error. ret is %d.", ret);
    }
    return ret;
}

// Erasing means writing zeros over the whole label area, in a single attempt.
int vcmi_flash_erase_elabel(void)
{
    std::vector<unsigned char> zeros(VCMI_ELABEL_SIZE, 0);
    int ret = vcmi_i2c_set_data(g_busPath.c_str(), VCMI_ELABEL_SLAVE, LabelOffset(), zeros.data(), VCMI_ELABEL_SIZE);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call driver_i2c_set_data failed. ret is %d", ret);
        return VCMI_ERR_INTERNAL;
    }
    return VCMI_OK;
}

// Tries up to five times, since by now the old label has been erased and giving up early would
// leave the EEPROM empty.
int vcmi_flash_write_elabel(const unsigned char *buf, unsigned int len)
{
    int ret = VCMI_ERR_INTERNAL;
    for (int i = 0; i < kWriteTries; ++i) {
        ret = vcmi_i2c_set_data(g_busPath.c_str(), VCMI_ELABEL_SLAVE, LabelOffset(), buf, len);
        if (ret == VCMI_OK) {
            return VCMI_OK;
        }
        zentra_sleep_us(kRetryGapUs);
    }
    VCMI_LOG_ERR("call vcmi_i2c_set_data failed. ret is %d", ret);
    return VCMI_ERR_INTERNAL;
}

// Changes the image in memory only; vcmi_elabel_update has to follow for the EEPROM to get it.
int vcmi_elabel_item_set_default(int item_index)
{
    if (item_index < 0 || item_index >= VCMI_ELABEL_ITEM_COUNT) {
        return VCMI_ERR_INVALID_PARA;
    }
    return ItemSetDefault(g_image, item_index);
}

// Stops at the first item that fails, with the earlier ones already reset in memory.
int vcmi_elabel_set_default(void)
{
    for (int i = 0; i < VCMI_ELABEL_ITEM_COUNT; ++i) {
        int ret = ItemSetDefault(g_image, i);
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("call memcpy_s failed. ret is %d", ret);
            return ret;
        }
    }
    return VCMI_OK;
}

// Wraps the load in the lock and releases it whatever the load returns. Calling it again reads the
// EEPROM anew and replaces the image in memory.
int vcmi_elabel_init(void)
{
    int fd = -1;
    if (vcmi_elabel_set_lock(&fd, VCMI_ELABEL_LOCK_CYCLES) != VCMI_OK) {
        VCMI_LOG_ERR("driver_elabel bus busy.");
        return VCMI_ERR_INTERNAL;
    }
    int ret = LoadLocked();
    vcmi_elabel_set_unlock(fd);
    return ret;
}

int vcmi_elabel_update(void)
{
    // Without a loaded image the buffer is all zeros, and writing it back would wipe the label.
    if (!g_loaded) {
        return VCMI_ERR_INTERNAL;
    }
    int fd = -1;
    if (vcmi_elabel_set_lock(&fd, VCMI_ELABEL_LOCK_CYCLES) != VCMI_OK) {
        VCMI_LOG_ERR("driver_elabel bus busy.");
        return VCMI_ERR_INTERNAL;
    }
    int ret = WriteBack();
    vcmi_elabel_set_unlock(fd);
    return ret;
}

// Copies an item's raw bytes and reports their number; no terminator is added, so callers that
// want text must supply a zeroed, larger buffer. *len is set only on success.
int vcmi_elabel_get_data(unsigned char item_id, unsigned char *buf, unsigned short buf_size, unsigned int *len)
{
    if (buf == nullptr || len == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    if (!g_loaded) {
        // If this load had to repair the label, the call fails although the image is now usable;
        // the next call skips the load and gets the repaired data.
        int ret = vcmi_elabel_init();
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("vcmi_elabel_init failed. ret is %d", ret);
            return VCMI_ERR_INTERNAL;
        }
    }
    int index = ItemIndex(item_id);
    if (index < 0) {
        VCMI_LOG_ERR("vcmi_elabel_init: no item %d", item_id);
        return VCMI_ERR_INTERNAL;
    }
    const ItemRow &row = kItems[index];
    unsigned short stored = static_cast<unsigned short>(VcmiLe16(g_image + row.offset + 2));
    // An item longer than the caller's buffer is an error, not a cut copy. Item 100 may hold up to
    // 496 bytes.
    int err = memcpy_s(buf, buf_size, g_image + row.offset + kItemHeader, stored);
    if (err != 0) {
        VCMI_LOG_ERR("call memcpy_s failed. ret is %d", err);
        return VCMI_ERR_SECURE_FUNC;
    }
    *len = stored;
    return VCMI_OK;
}

// Writes one piece of an item and sends the whole label to the EEPROM. As len is at most 255, a
// long item needs several calls: for item 100, 200 bytes at offset 0 and then 100 bytes at offset
// 200 leave a stored length of 300.
int vcmi_elabel_set_data(unsigned char item_id, const unsigned char *data, unsigned short offset, unsigned char len)
{
    // A load that repaired the label returns an error but sets g_loaded, which ends the loop
    // before the tries run out, and the write goes ahead on the repaired image.
    for (int tries = 0; !g_loaded && tries < kInitTries; ++tries) {
        int ret = vcmi_elabel_init();
        if (ret == VCMI_OK) {
            break;
        }
        VCMI_LOG_ERR("init_cnt: %d", tries + 1);
        if (tries + 1 == kInitTries) {
            VCMI_LOG_ERR("driver_elabel_init failed. %d", ret);
            return ret;
        }
    }
    if (data == nullptr || len == 0) {
        VCMI_LOG_ERR("driver_elabel_set_data: argument invalid");
        return VCMI_ELABEL_ERR_ARGUMENT;
    }
    int index = ItemIndex(item_id);
    if (index < 0) {
        VCMI_LOG_ERR("item_value_validation: no item %d", item_id);
        return VCMI_ELABEL_ERR_ARGUMENT;
    }
    const ItemRow &row = kItems[index];
    // The sum is taken in unsigned int, so a large offset can't wrap round and slip past the
    // limit.
    if (static_cast<unsigned int>(offset) + len > row.maxLen) {
        VCMI_LOG_ERR("item_value_validation: data to write is too long ");
        return VCMI_ELABEL_ERR_ARGUMENT;
    }
    if (!g_loaded) {
        VCMI_LOG_ERR("item_value_validation: elabel data is null ");
        return VCMI_ELABEL_ERR_NO_IMAGE;
    }
    unsigned char *area = g_image + row.offset + kItemHeader;
    // Offset 0 starts a new value, so the old one is cleared; later pieces must keep what was
    // written before them.
    if (offset == 0) {
        int err = memset_s(area, row.maxLen, 0, row.maxLen);
        if (err != 0) {
            VCMI_LOG_ERR("call memset_s failed! %d", err);
        }
    }
    int err = memcpy_s(area + offset, row.maxLen - offset, data, len);
    if (err != 0) {
        VCMI_LOG_ERR("call memcpy_s failed! %d", err);
        return err;
    }
    // The item now ends where this piece ends. Pieces must therefore come in rising order, as a
    // later write at a lower offset shortens the item.
    auto stored = static_cast<unsigned short>(offset + len);
    VcmiPutLe16(g_image + row.offset + 2, stored);
    // The CRC must follow both the copy and the new length, or the next load would find the item
    // damaged and reset it.
    VcmiPutLe16(g_image + row.offset, ComputeCrc(g_image, row, stored));
    int ret = vcmi_elabel_update();
    if (ret < 0) {
        VCMI_LOG_ERR("elabel_update Error.%d ", ret);
        return ret;
    }
    return VCMI_OK;
}

// A loaded image goes back to defaults in memory, while the EEPROM is left holding zeros; the
// defaults aren't written to it here.
int vcmi_elabel_clear(void)
{
    if (g_loaded) {
        int err = memset_s(g_image, sizeof(g_image), 0, sizeof(g_image));
        if (err != 0) {
            VCMI_LOG_ERR("call memset_s failed. ret is %d", err);
        }
        (void)vcmi_elabel_set_default();
    }
    int ret = vcmi_flash_erase_elabel();
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_elabel_clear: fail to erase flash. ret is %d", ret);
        return VCMI_ERR_INTERNAL;
    }
    return VCMI_OK;
}

// The buffer must hold VCMI_ELABEL_FIELD_LEN bytes, as that size is assumed and not passed in. The
// device stays selected as the label's bus after the call returns.
int vcmi_i2c_get_elable_info(const char *device, unsigned char item_id, unsigned char *buf, unsigned int *len)
{
    if (device == nullptr || buf == nullptr || len == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    vcmi_elabel_set_i2c_path(device);
    return vcmi_elabel_get_data(item_id, buf, VCMI_ELABEL_FIELD_LEN, len);
}

// Once the arguments are valid this returns VCMI_OK; an item that is missing, empty or too long
// shows up as the default string in its field.
int vcmi_i2c_get_npu_device_elable_info(const char *device, struct vcmi_elabel_info_v2 *elabel_info)
{
    if (device == nullptr || elabel_info == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    const struct {
        unsigned char item;
        char *field;
    } items[] = {
        {VCMI_ELABEL_ITEM_PRODUCT_NAME, elabel_info->product_name},
        {VCMI_ELABEL_ITEM_MODEL, elabel_info->model},
        {VCMI_ELABEL_ITEM_MANUFACTURER, elabel_info->manufacturer},
        {VCMI_ELABEL_ITEM_SERIAL_NUMBER, elabel_info->serial_number},
    };
    for (const auto &it : items) {
        // One byte short of the field, so the text always ends in it.
        unsigned char data[VCMI_ELABEL_FIELD_LEN] = {0};
        unsigned int len = 0;
        int ret = vcmi_i2c_get_elable_info(device, it.item, data, &len);
        // Data that fills the whole buffer leaves no zero byte behind it, so it is refused before
        // the copy below would read one byte past the end.
        if (ret == VCMI_OK && (len & 0xffffu) >= VCMI_ELABEL_FIELD_LEN) {
            ret = VCMI_ERR_SECURE_FUNC;
        }
        // The order matters: the copy runs only after a good read with a non-zero length. It takes
        // len + 1 bytes to bring the terminator along from the zeroed buffer.
        if (ret != VCMI_OK || (len & 0xffffu) == 0 ||
            memcpy_s(it.field, VCMI_ELABEL_FIELD_LEN, data, (len & 0xffffu) + 1) != 0) {
            vcmi_set_default_elabel_str(it.field, VCMI_ELABEL_FIELD_LEN);
        }
    }
    return VCMI_OK;
}

}  // extern "C"

// Tests start each case from a process that has not loaded a label.
void VcmiElabelResetForTests()
{
    // Clearing the flag makes the next access load again; the bus path is restored too, as a test
    // may have changed it.
    g_loaded = false;
    std::memset(g_image, 0, sizeof(g_image));
    g_busPath = VCMI_ELABEL_DEFAULT_BUS;
}
