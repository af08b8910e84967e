// Lists the cards and chips the card library sees, with one reading per
// chip: a short look at the library on the simulated machine.
#include <cstdio>
#include <cstring>

#include "vcmi.h"
#include "testsupport/helper_cli.h"

namespace {

// The stream is a parameter because the same text serves for asked-for help and for a wrong
// command line.
void Usage(FILE *to)
{
    std::fprintf(to, "usage: vcmi_demo\nLists the cards and chips the card library sees, with one reading per chip.\n");
}

}  // namespace

// Returns 1 when the library can't start or list the cards, as nothing can be shown then. A failed
// reading on one chip is printed in its line and the listing goes on, with exit status 0.
int main(int argc, char **argv)
{
    // The demo takes no arguments, so anything beyond the program name is a wrong command line
    // unless it asks for help.
    if (testsupport::WantsHelp(argc, argv) || argc != 1) {
        return testsupport::HelpOrBadCommandLine(argc, argv, Usage);
    }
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
    std::printf("%d card(s)\n", cardNum);
    for (int i = 0; i < cardNum; ++i) {
        // The return value is ignored, so these presets matter: if the query leaves them unset,
        // the card is listed with 0 chips and -1 for both ids, and the chip loop is skipped.
        int chips = 0, mcuId = -1, cpuId = -1;
        (void)vcmi_get_device_id_in_card(cards[i], &chips, &mcuId, &cpuId);
        // Starts as an empty string so that the printf below has valid text even if the query
        // writes nothing.
        char key[VCMI_PCIE_TEXT_LEN] = "";
        (void)vcmi_get_card_pcie_info(cards[i], key, sizeof(key));
        std::printf("card %d  pcie %s  chips %d  mcu %d  cpu %d\n", cards[i], key, chips, mcuId, cpuId);
        for (int dev = 0; dev < chips; ++dev) {
            unsigned int logicId = 0, phyId = 0;
            (void)vcmi_get_device_logic_id(&logicId, cards[i], dev);
            (void)vcmi_get_phyid_by_cardid_and_devid(cards[i], dev, &phyId);
            int temperature = 0;
            ret = vcmi_get_npu_device_temperature(cards[i], dev, &temperature);
            if (ret == VCMI_OK) {
                std::printf("  chip %d  logic id %u  phy id %u  temperature %d C\n", dev, logicId, phyId,
                            temperature);
            } else {
                std::printf("  chip %d  logic id %u  phy id %u  temperature query failed: %d\n", dev, logicId,
                            phyId, ret);
            }
        }
    }
    return 0;
}
