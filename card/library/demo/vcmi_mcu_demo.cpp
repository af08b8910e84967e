// Reads each card's MCU (identity, sensors, error codes with their texts)
// and writes and reads back a text in the host's board EEPROM: the MCU
// channel and the I2C access of the card library on the simulated machine.
#include <cstdio>
#include <cstring>

#include "vcmi.h"
#include "testsupport/helper_cli.h"

namespace {

// Each query runs only while `ret` is still VCMI_OK, so the first failure skips the rest and its
// code is the one printed. Nothing is returned: main goes on to the next card, and the exit status
// does not change.
void ShowCard(int card)
{
    struct vcmi_board_info board{};
    int temperature = 0;
    unsigned int voltage = 0;
    int power = 0;
    int ret = vcmi_mcu_get_board_info(card, &board);
    if (ret == VCMI_OK) {
        ret = vcmi_mcu_get_temperature(card, &temperature);
    }
    if (ret == VCMI_OK) {
        ret = vcmi_mcu_get_voltage(card, &voltage);
    }
    if (ret == VCMI_OK) {
        ret = vcmi_mcu_get_power_info(card, &power);
    }
    if (ret != VCMI_OK) {
        std::printf("card %d  MCU query failed: %d\n", card, ret);
        return;
    }
    // Voltage is in hundredths of a volt and power in tenths of a watt: 1205 prints as 12.05 V,
    // 753 as 75.3 W. The %02u keeps the zero in 12.05.
    std::printf("card %d  MCU board id %u  pcb %u  bom %u  temperature %d C  voltage %u.%02u V  power %d.%d W\n", card,
                board.board_id, board.pcb_id, board.bom_id, temperature, voltage / 100, voltage % 100, power / 10,
                power % 10);

    struct vcmi_elabel_info_v2 label;
    // The result of the label query is ignored, so zeroing first makes fields it leaves unwritten
    // print as empty strings.
    std::memset(&label, 0, sizeof(label));
    (void)vcmi_mcu_get_elabel_info(card, &label);
    std::printf("  label: %s, %s %s, serial number %s\n", label.manufacturer, label.product_name, label.model,
                label.serial_number);

    unsigned int codes[VCMI_MCU_MAX_ERROR_CODES];
    int count = 0;
    ret = vcmi_mcu_get_device_errorcode(card, &count, codes, VCMI_MCU_MAX_ERROR_CODES);
    if (ret != VCMI_OK) {
        std::printf("  error codes: query failed: %d\n", ret);
        return;
    }
    if (count == 0) {
        std::printf("  error codes: none\n");
    }
    for (int i = 0; i < count; ++i) {
        unsigned char text[VCMI_MCU_ERROR_TEXT_LEN];
        ret = vcmi_mcu_get_device_errorcode_string(card, codes[i], text, sizeof(text));
        // `text` starts uninitialized, so it is printed only when the lookup succeeded.
        std::printf("  error code %u: %s\n", codes[i], ret == VCMI_OK ? reinterpret_cast<char *>(text) : "(no text)");
    }
}

void Usage(FILE *to)
{
    std::fprintf(to, "usage: vcmi_mcu_demo\nReads each card's MCU and writes and reads back a text in the board EEPROM.\n");
}

}  // namespace

int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv) || argc != 1) {
        return testsupport::HelpOrBadCommandLine(argc, argv, Usage);
    }
    // Must come before the other library calls, which read the card table built here.
    int ret = vcmi_init();
    if (ret != VCMI_OK) {
        std::printf("vcmi_init failed: %d\n", ret);
        return 1;
    }
    int cards[VCMI_MAX_CARD_NUM];
    int cardNum = 0;
    ret = vcmi_get_card_list(&cardNum, cards, VCMI_MAX_CARD_NUM);
    if (ret != VCMI_OK) {
        std::printf("vcmi_get_card_list failed: %d\n", ret);
        return 1;
    }
    for (int i = 0; i < cardNum; ++i) {
        ShowCard(cards[i]);
    }

    const char text[] = "Zentra NPU host board";
    // The write replaces bytes 10 to 30 of the EEPROM, and the earlier content is not put back.
    const unsigned long offset = 10;
    ret = vcmi_i2c_set_data("/dev/i2c-0", 0x50, offset, reinterpret_cast<const unsigned char *>(text),
                            sizeof(text) - 1);
    if (ret != VCMI_OK) {
        std::printf("EEPROM write failed: %d\n", ret);
        return 1;
    }
    // sizeof(text) is 22 with the terminator, but only 21 bytes are written and read. The last
    // byte of `back` therefore stays zero and ends the string for %s.
    char back[sizeof(text)] = {0};
    ret = vcmi_i2c_get_data("/dev/i2c-0", 0x50, offset, reinterpret_cast<unsigned char *>(back), sizeof(text) - 1);
    if (ret != VCMI_OK) {
        std::printf("EEPROM read failed: %d\n", ret);
        return 1;
    }
    std::printf("EEPROM 0x50 on /dev/i2c-0: wrote %zu bytes at offset %lu, read back \"%s\"\n", sizeof(text) - 1,
                offset, back);
    return 0;
}
