// The electronic label on a simulated EEPROM (bus 8, address 0x50, the image
// at offset 128).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "card_fixture.h"
#include "elabel_image.h"

namespace {

using card_test::CardLibTest;
using card_test::LabelImage;
using card_test::LabelItem;
using testsupport::ScopedEnv;

// Loads, changes and erases the label through the vcmi_elabel calls and compares what the library
// returns with the raw EEPROM bytes, the bus log and the error log. A test first describes the
// simulated machine and then makes its calls, because the library keeps the first image it loads
// for the rest of the process. VcmiElabelResetForTests drops that image, so the next call loads
// again as a new process would. The last two tests read a label from bus 9 through the queries for
// device and chip labels.
constexpr unsigned long kOffset = 128;

class ElabelTest : public CardLibTest {
protected:
    // The device node has to exist before the library can open the bus. The file in /run makes
    // that directory exist, because the lock file elabel_lock_flag is created there and open with
    // O_CREAT does not create directories.
    void SetUp() override
    {
        CardLibTest::SetUp();
        root.WriteFile("/dev/i2c-8", "");
        root.WriteFile("/run/.keep", "");
    }

    // Call this before the first label access of a test; an image already loaded would go on
    // answering for the old EEPROM.
    void UseLabel(const LabelImage &image) const
    {
        UseMachine("[machine]\nplatform = ep\n" + card_test::LabelEeprom(8, kOffset, image));
    }

    // The item as this process's image holds it; "<error code>" on failure.
    static std::string Item(unsigned char id)
    {
        unsigned char buf[256] = {0};
        unsigned int len = 0xdead;
        int ret = vcmi_elabel_get_data(id, buf, sizeof(buf), &len);
        if (ret != VCMI_OK) {
            // A failure such as -8005 becomes "<-8005>", so a comparison can tell it from an item
            // that is present but empty.
            std::string failed = "<";
            failed += std::to_string(ret);
            failed += '>';
            return failed;
        }
        // Built from the returned length and not from a terminator, so zero bytes inside an item
        // count. The check for 68 bytes after a write with a gap relies on this.
        return std::string(reinterpret_cast<char *>(buf), len);
    }

    // What the EEPROM holds now.
    static std::vector<uint8_t> Eeprom()
    {
        // Goes to the bus and past the library's loaded image, so it shows what was really stored.
        // The read adds transfers to the bus log, but its two-byte address writes are not counted
        // by DataWrites.
        std::vector<uint8_t> bytes(VCMI_ELABEL_SIZE, 0);
        EXPECT_EQ(vcmi_i2c_get_data("/dev/i2c-8", VCMI_ELABEL_SLAVE, kOffset, bytes.data(), VCMI_ELABEL_SIZE),
                  VCMI_OK);
        return bytes;
    }

    static std::string StoredText(const std::vector<uint8_t> &image, const LabelItem &item)
    {
        // An item starts with a two-byte CRC and a two-byte length, both low byte first, and its
        // data follows at offset 4. For "630N-R6" the length bytes are 07 00, giving 7.
        size_t len = image[item.offset + 2] | image[item.offset + 3] << 8;
        return std::string(reinterpret_cast<const char *>(&image[item.offset + 4]), len);
    }

    // Transfers that wrote data into the EEPROM (more than the two address
    // bytes of a read).
    std::vector<std::string> DataWrites() const
    {
        std::vector<std::string> out;
        // No log file means that no transfer took place, which counts as no writes.
        if (!root.Exists("/sim/bus")) {
            return out;
        }
        for (const std::string &l : root.ReadLines("/sim/bus")) {
            size_t at = l.find(" write ");
            // " write " is 7 characters long, so the number starts at at + 7 and stoi stops at the
            // colon. "write 18: ..." gives 18 and is kept; "write 2: ..." is the address part of a
            // read and is skipped.
            if (at != std::string::npos && std::stoi(l.substr(at + 7)) > 2) {
                out.push_back(l);
            }
        }
        return out;
    }

    bool Logged(const std::string &level, const std::string &text) const
    {
        std::string path = "/var/log/cardtools_" + level + ".log";
        // The "]:" before and the line end after the text make this match a whole message, so
        // trailing blanks in the expected text matter.
        return root.Exists(path) && root.ReadFile(path).find("]:" + text + "\r\n") != std::string::npos;
    }

    static LabelImage Valid()
    {
        // Items not named here stay empty. The model is one of them, and the Wren test adds it
        // itself.
        LabelImage image;
        image.Item(card_test::kLabelManufacturer, "Zentra")
            .Item(card_test::kLabelProductName, "Borea 630N")
            .Item(card_test::kLabelSerialNumber, "SN0001")
            .Item(card_test::kLabelItem36, "630N-R6");
        return image;
    }

    testsupport::ScopedEnv sleepScale{"ZENTRA_SLEEP_SCALE", std::string("0")};
    // The path comes from root, a member of the base class, which is constructed before this
    // initializer runs.
    testsupport::ScopedEnv busLog{"ZENTRA_SIM_I2C_LOG", root.Path("/sim/bus")};
};

TEST_F(ElabelTest, ItemsOfAValidLabelAreReadOncePerProcess)
{
    UseLabel(Valid());
    EXPECT_EQ(Item(34), "Borea 630N");
    EXPECT_EQ(Item(35), "SN0001");
    EXPECT_EQ(Item(16), "") << "an empty item";
    EXPECT_TRUE(DataWrites().empty()) << "a sound label is not written";

    // With the log removed, any further transfer would create it again, so its absence proves that
    // the next item came from memory.
    root.Remove("/sim/bus");
    EXPECT_EQ(Item(33), "Zentra");
    EXPECT_FALSE(root.Exists("/sim/bus")) << "the image loaded first answers";
    EXPECT_EQ(Item(200), "<-8005>") << "no such item";
    EXPECT_TRUE(Logged("LOG_ERR", "vcmi_elabel_init: no item 200"));

    // "Borea 630N" needs 10 bytes, so a buffer of 4 is refused with an error and the text is not
    // cut short.
    unsigned char small[4];
    unsigned int len = 0;
    EXPECT_EQ(vcmi_elabel_get_data(34, small, sizeof(small), &len), VCMI_ERR_SECURE_FUNC);
}

// A damaged item is emptied and written back; the intact ones stay, since
// nothing could recreate them.
TEST_F(ElabelTest, OneDamagedItemIsEmptiedAndTheOthersKept)
{
    UseLabel(Valid().BreakCrc(card_test::kLabelItem36));
    // The load reports an error although it has repaired the label: the items can be read right
    // afterwards, and the next load succeeds.
    EXPECT_EQ(vcmi_elabel_init(), VCMI_ERR_INTERNAL) << "a repair after failed verification";
    EXPECT_TRUE(Logged("LOG_ERR", "item(36) crc error,set default"));
    EXPECT_EQ(Item(36), "");
    EXPECT_EQ(Item(35), "SN0001");
    EXPECT_EQ(Item(34), "Borea 630N");

    auto image = Eeprom();
    EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 4), (std::vector<uint8_t>{0x42, 0x41, 0x4c, 0x45}));
    EXPECT_EQ(StoredText(image, card_test::kLabelSerialNumber), "SN0001");
    EXPECT_EQ(StoredText(image, card_test::kLabelItem36), "");
    EXPECT_EQ(image[card_test::kLabelItem36.offset] | image[card_test::kLabelItem36.offset + 1], 0) << "CRC 0";
    EXPECT_EQ(image[card_test::kLabelItem36.offset + 4], 0) << "the old data is gone";

    // The next process finds a sound label.
    VcmiElabelResetForTests();
    EXPECT_EQ(vcmi_elabel_init(), VCMI_OK);
    EXPECT_EQ(Item(35), "SN0001");
}

TEST_F(ElabelTest, StoredLengthAboveTheMaximumIsDamageEvenWithItsCrc)
{
    // The last argument sets the stored length to 69 while the text has 68 characters. The length
    // check therefore has to find the damage, as the CRC matches.
    UseLabel(Valid().Item(card_test::kLabelSerialNumber, std::string(68, 'S'), 69));
    EXPECT_EQ(vcmi_elabel_init(), VCMI_ERR_INTERNAL);
    EXPECT_TRUE(Logged("LOG_ERR", "item(35) data length 69 > max_len 68 "));
    EXPECT_EQ(Item(35), "");
    EXPECT_EQ(Item(34), "Borea 630N");
}

TEST_F(ElabelTest, WrongMagicBecomesTheDefaultImage)
{
    UseMachine("[machine]\nplatform = ep\n[i2c 8]\neeprom.0x50 = 4096\n");  // all 0xff
    // Unlike a damaged item, a wrong magic is replaced without an error code; only the log tells
    // of it.
    EXPECT_EQ(vcmi_elabel_init(), VCMI_OK);
    EXPECT_TRUE(Logged("LOG_ERR", "vcmi_elabel_init: magic number is valid :set elabel to default."));
    EXPECT_EQ(Item(34), "");
    std::vector<uint8_t> expected(VCMI_ELABEL_SIZE, 0);
    expected[0] = 0x42, expected[1] = 0x41, expected[2] = 0x4c, expected[3] = 0x45;
    EXPECT_EQ(Eeprom(), expected) << "the magic and empty items";
}

TEST_F(ElabelTest, AnUnreadableLabelIsNotOverwritten)
{
    UseMachine("[machine]\nplatform = ep\n[i2c 8]\n");  // nothing answers at 0x50
    EXPECT_EQ(vcmi_elabel_init(), VCMI_ERR_INTERNAL);
    EXPECT_TRUE(Logged("LOG_ERR", "read elabel magic num failed"));
    EXPECT_EQ(Item(34), "<-8005>") << "still no image";
    EXPECT_EQ(vcmi_elabel_update(), VCMI_ERR_INTERNAL) << "nothing to write back";
    // A failed read must not be taken for a wrong magic, or a passing bus fault would replace a
    // good label with the empty default.
    EXPECT_TRUE(DataWrites().empty());
}

TEST_F(ElabelTest, ItemWritesLandInTheEeprom)
{
    UseLabel(Valid());
    const auto item = card_test::kLabelItem36;
    // Offset 60 plus 8 bytes ends exactly at 68. The 7 old characters stay, and the gap from 7 to
    // 59 is filled with 53 zero bytes.
    ASSERT_EQ(vcmi_elabel_set_data(36, reinterpret_cast<const unsigned char *>("ABCDEFGH"), 60, 8), VCMI_OK);
    EXPECT_EQ(Item(36).size(), 68u) << "offset + length";
    auto image = Eeprom();
    EXPECT_EQ(StoredText(image, item), std::string("630N-R6") + std::string(53, '\0') + "ABCDEFGH");
    // The CRC is stored low byte first and covers the 68 data bytes, without the length field.
    uint16_t crc = static_cast<uint16_t>(image[item.offset] | image[item.offset + 1] << 8);
    EXPECT_EQ(crc, card_test::Crc16Xmodem(&image[item.offset + 4], 68));

    // Without emptying the item first, the length would stay 68 and the old text would follow
    // "XY".
    ASSERT_EQ(vcmi_elabel_set_data(36, reinterpret_cast<const unsigned char *>("XY"), 0, 2), VCMI_OK);
    EXPECT_EQ(StoredText(Eeprom(), item), "XY") << "offset 0 empties the item first";
    EXPECT_EQ(StoredText(Eeprom(), card_test::kLabelSerialNumber), "SN0001");

    const auto *ten = reinterpret_cast<const unsigned char *>("0123456789");
    // 60 + 10 = 70 is past the end of the item. The calls below are refused for an unknown item, a
    // zero length and a null pointer.
    EXPECT_EQ(vcmi_elabel_set_data(36, ten, 60, 10), VCMI_ELABEL_ERR_ARGUMENT);
    EXPECT_TRUE(Logged("LOG_ERR", "item_value_validation: data to write is too long "));
    EXPECT_EQ(vcmi_elabel_set_data(201, ten, 0, 1), VCMI_ELABEL_ERR_ARGUMENT);
    EXPECT_EQ(vcmi_elabel_set_data(36, ten, 0, 0), VCMI_ELABEL_ERR_ARGUMENT);
    EXPECT_EQ(vcmi_elabel_set_data(36, nullptr, 0, 1), VCMI_ELABEL_ERR_ARGUMENT);
}

TEST_F(ElabelTest, ClearErasesTheAreaAndTheNextLoadRepairsIt)
{
    UseLabel(Valid());
    EXPECT_EQ(Item(34), "Borea 630N");
    ASSERT_EQ(vcmi_elabel_clear(), VCMI_OK);
    // The magic is erased too, which is why the load after the reset takes the wrong-magic path
    // and returns VCMI_OK.
    EXPECT_EQ(Eeprom(), std::vector<uint8_t>(VCMI_ELABEL_SIZE, 0));
    EXPECT_EQ(Item(34), "") << "the image is the default one";
    VcmiElabelResetForTests();
    EXPECT_EQ(vcmi_elabel_init(), VCMI_OK) << "a wrong magic is repaired without a failure";
}

// Another process holding the label's lock makes the load give up.
TEST_F(ElabelTest, BusyLockFailsTheLoad)
{
    UseLabel(Valid());
    // The child reports over ready that it has the lock, and waits on done until the parent has
    // finished its check.
    int ready[2];
    int done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    std::string lockPath = root.Path("/run/elabel_lock_flag");
    // A record lock belongs to a process and never conflicts with its owner's other requests, so
    // the holder must be a separate process.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
        // Start and length stay zero, which locks the whole file.
        struct flock fl{};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        char c = fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(done[0], &c, 1);
        // _exit skips the destructors and exit handlers copied from the test program, so the child
        // cannot clean up the parent's files.
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(vcmi_elabel_init(), VCMI_ERR_INTERNAL);
    EXPECT_TRUE(Logged("LOG_ERR", "driver_elabel bus busy."));
    (void)!write(done[1], &c, 1);
    int status = 0;
    // The child's lock goes away when it exits, so the second load may run only after this wait.
    waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) {
        close(fd);
    }
    EXPECT_EQ(vcmi_elabel_init(), VCMI_OK) << "free again";
}

// Wren chips keep their label behind the chip's bus (/dev/i2c-9, offset 512):
// product name, model (item 104), manufacturer and serial number.
TEST_F(ElabelTest, WrenChipLabelThroughThePublicQuery)
{
    root.WriteFile("/dev/i2c-9", "");
    LabelImage image = Valid();
    image.Item(card_test::kLabelModel, "Model-W");
    UseMachine("[machine]\nplatform = ep\n" + card_test::LabelEeprom(9, VCMI_ELABEL_OFFSET_WREN, image));
    // The card table is filled by hand and the library marked as initialised, in place of a call
    // to vcmi_init: one card with one chip, addressed below as (0, 0).
    vcmi_board_details &t = g_board_details;
    t.board_type = VCMI_INIT_MODE_SOC;
    t.chip_kind = VCMI_CHIP_WREN;
    t.card_count = 1;
    t.device_count = 1;
    t.cards[0].chip_count = 1;
    t.cards[0].mcu_id = -1;
    t.cards[0].cpu_id = -1;
    vcmi_set_init_flag();

    vcmi_elabel_info_v2 label;
    // The filler shows that the library terminates each string itself and leaves the reserve bytes
    // alone.
    std::memset(&label, 'z', sizeof(label));
    ASSERT_EQ(vcmi_get_device_elabel_info(0, 0, &label), VCMI_OK);
    EXPECT_STREQ(label.product_name, "Borea 630N");
    EXPECT_STREQ(label.model, "Model-W");
    EXPECT_STREQ(label.manufacturer, "Zentra");
    EXPECT_STREQ(label.serial_number, "SN0001");
    EXPECT_EQ(label.reserve[0], 'z');
    // The answer must come from the EEPROM and not from the driver's own label query.
    EXPECT_FALSE(Called("vsmi_dft_get_elable"));
}

TEST_F(ElabelTest, EmptyOrUnreadableItemsOfTheChipLabelAreNa)
{
    root.WriteFile("/dev/i2c-9", "");
    LabelImage image;
    image.Item(card_test::kLabelSerialNumber, "SN9");
    // This calls the bus-level function directly, and the label lies at offset 128 here, not at
    // the Wren offset used above.
    UseMachine("[machine]\nplatform = ep\n" + card_test::LabelEeprom(9, kOffset, image));
    vcmi_elabel_info_v2 label{};
    ASSERT_EQ(vcmi_i2c_get_npu_device_elable_info("/dev/i2c-9", &label), VCMI_OK);
    EXPECT_STREQ(label.serial_number, "SN9");
    EXPECT_STREQ(label.product_name, "NA");
    EXPECT_STREQ(label.model, "NA");
}

}  // namespace
