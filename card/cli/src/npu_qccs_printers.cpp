// The lines of the info type qccs: the state and counters of a chip's
// interconnect ports (all of them, one with -lane, the finch view) and,
// with -R, the wiring of the chip's ports to the switch chips of the two
// server main boards that have them.
#include <cstdio>

#include "npu_chip_handler_support.h"
#include "npu_chip_info.h"
#include "npu_info_printers.h"

namespace {

constexpr char kLogUnit[] = "npu_info";

constexpr int kLastPort = 7;
constexpr int kExpandedPorts = 16;
constexpr unsigned int kRxBase = 16;
constexpr unsigned int kErrorBase = 32;
constexpr unsigned int kRetryBase = 48;
constexpr unsigned long long kBytesPerPacket = 20;
constexpr size_t kLaneEntries = NPU_QCCS_LANE_LEN / sizeof(uint32_t) - 1;

// ---- wiring tables --------------------------------------------------------------

struct Peer {
    int chip;
    int port;
};

// Main boards 24 and 25: 16 cards of ports 1-7. The peer chips of ports
// 1-7 follow one of two orders by card (cards 0-3 and 8-11, cards 4-7 and
// 12-15); the peer port alternates between two values per card pair, the
// first for odd ports.
constexpr int kWide2425Cards = 16;
constexpr int kChipOrders2425[2][kLastPort] = {{7, 6, 5, 4, 3, 2, 1}, {7, 2, 1, 4, 3, 6, 5}};
constexpr int kPortPairs2425[kWide2425Cards / 2][2] = {{16, 4}, {17, 5}, {14, 2}, {15, 3},
                                                       {12, 0}, {13, 1}, {19, 7}, {18, 6}};

// Main boards 28 and 29: 8 cards of ports 2-7.
constexpr int kCards2829 = 8;
constexpr int kFirstPort2829 = 2;
constexpr Peer kWiring2829[kCards2829][kLastPort - kFirstPort2829 + 1] = {
    {{2, 10}, {2, 10}, {3, 22}, {3, 22}, {1, 21}, {1, 21}},
    {{1, 22}, {1, 22}, {2, 9}, {2, 9}, {3, 21}, {3, 21}},
    {{3, 15}, {3, 15}, {2, 3}, {2, 3}, {1, 15}, {1, 14}},
    {{1, 16}, {1, 17}, {2, 4}, {2, 4}, {3, 16}, {3, 16}},
    {{1, 17}, {1, 16}, {2, 5}, {2, 5}, {3, 17}, {3, 17}},
    {{3, 14}, {3, 14}, {2, 2}, {2, 2}, {1, 14}, {1, 15}},
    {{1, 20}, {1, 20}, {2, 8}, {2, 8}, {3, 20}, {3, 20}},
    {{3, 23}, {3, 23}, {2, 11}, {2, 11}, {1, 23}, {1, 23}},
};

Peer Peer2425(int card, int port)
{
    const int order = (card / 4) % 2;
    return {kChipOrders2425[order][port - 1], kPortPairs2425[card / 2][port % 2 == 1 ? 0 : 1]};
}

// ---- lane information -----------------------------------------------------------

// Lanes in use of an entry: bits 1 to 4.
void PrintLaneBits(uint32_t entry)
{
    for (int bit = 1; bit <= 4; ++bit) {
        std::printf("%u", (entry >> bit) & 1U);
    }
}

unsigned int LaneMode(uint32_t entry)
{
    return (entry >> 9) & 3U;
}

unsigned int LaneCount(uint32_t entry)
{
    const unsigned int m = LaneMode(entry);
    return m == 2 ? 4 : (m == 3 ? 2 : m);
}

unsigned int LinkSpeed(uint32_t entry)
{
    const unsigned int m = LaneMode(entry);
    return m == 2 ? 224 : (m == 3 ? 112 : m * 56);
}

// Entry of port i (1 to 16): the entry of the i-th mask bit, 0 when clear.
uint32_t ExpandedEntry(const uint32_t *lane, int port)
{
    const uint32_t mask = lane[0];
    if (port < 1 || port > kExpandedPorts || ((mask >> port) & 1U) == 0) {
        return 0;
    }
    size_t index = 0;
    for (int bit = 1; bit < port; ++bit) {
        index += (mask >> bit) & 1U;
    }
    return index < kLaneEntries ? lane[1 + index] : 0;
}

// The n-th packed entry (1-based), 0 past the record.
uint32_t PackedEntry(const uint32_t *lane, int n)
{
    return n >= 1 && static_cast<size_t>(n) <= kLaneEntries ? lane[n] : 0;
}

void Open(const char *label)
{
    std::printf("\t%-30s : [", label);
}

void Health(uint32_t status)
{
    std::printf("\t%-30s : %s\n", "qccs health status ", status == 0 ? "OK" : "NOK");
}

void FirstErrorLane(uint32_t status)
{
    if (status == 0) {
        std::printf("\t%-30s : %s\n", "qccs first error lane ", "NA");
    } else {
        std::printf("\t%-30s : %u\n", "qccs first error lane ", (status >> 8) & 0xFFU);
    }
}

struct Counter {
    const char *label;
    unsigned int base;
    bool bytes;  // packets x 20
    bool wide;   // 64-bit column
};
constexpr Counter kCounters[] = {
    {"qccs tx packets ", 0, false, true},          {"qccs tx bytes ", 0, true, true},
    {"qccs rx packets ", kRxBase, false, true},    {"qccs rx bytes ", kRxBase, true, true},
    {"qccs retry count ", kRetryBase, false, false}, {"qccs error count ", kErrorBase, false, false},
};

void PrintCounterValue(const Counter &c, const uint32_t *stats, int port)
{
    const uint32_t value = stats[c.base + static_cast<unsigned int>(port)];
    if (c.wide) {
        std::printf("%-12llu", c.bytes ? value * kBytesPerPacket : static_cast<unsigned long long>(value));
    } else {
        std::printf("%-12u", value);
    }
}

// The six counter lines over ports first..last. The one-port view closes
// the list right after its value; the others put a blank after each value.
void PrintCounters(const uint32_t *stats, int first, int last, bool closeAfterValue)
{
    for (const Counter &c : kCounters) {
        Open(c.label);
        for (int port = first; port <= last; ++port) {
            PrintCounterValue(c, stats, port);
            std::printf(closeAfterValue ? "]\n" : " ");
        }
        if (!closeAfterValue) {
            std::printf("]\n");
        }
    }
}

void SinglePortView(const npu_qccs_records &r, int port, int first)
{
    const bool finch = npu_chip_is(NPU_CHIP_FINCH);
    if (!finch) {
        const uint32_t entry = PackedEntry(r.lane, port - first + 1);
        Health(r.status[0]);
        Open("qccs lane mode ");
        std::printf("%-12u]\n", LaneCount(entry));
        Open("qccs link lane list ");
        PrintLaneBits(entry);
        std::printf("        ]\n");
        Open("qccs link speed ");
        std::printf("%-12u]\n", LinkSpeed(entry));
    }
    PrintCounters(r.stats, port, port, true);
    if (!finch) {
        FirstErrorLane(r.status[0]);
    }
}

void AllPortsView(const npu_qccs_records &r, int first)
{
    const int n = kLastPort + 1 - first;
    Health(r.status[0]);
    Open("qccs lane mode ");
    for (int port = 1; port <= n; ++port) {
        std::printf("%-12u ", LaneCount(ExpandedEntry(r.lane, port)));
    }
    std::printf("]\n");
    Open("qccs link lane list ");
    for (int port = 1; port <= n; ++port) {
        PrintLaneBits(ExpandedEntry(r.lane, port));
        std::printf("         ");
    }
    std::printf("]\n");
    Open("qccs link speed ");
    for (int port = 1; port <= n; ++port) {
        std::printf("%-12u ", LinkSpeed(ExpandedEntry(r.lane, port)));
    }
    std::printf("]\n");
    PrintCounters(r.stats, first, kLastPort, false);
    FirstErrorLane(r.status[0]);
}

void PrintWiringRow(int port, Peer peer)
{
    std::printf("M%-20d %-20d M%-20d\n", port, peer.chip, peer.port);
}

}  // namespace

void print_npu_qccs_topo_total(unsigned int mainboard_id, int card, int port)
{
    const bool wide = mainboard_id == 24 || mainboard_id == 25;
    const bool narrow = mainboard_id == 28 || mainboard_id == 29;
    // A card past the board's table has no wiring to show.
    const bool known = (wide && card >= 0 && card < kWide2425Cards) || (narrow && card >= 0 && card < kCards2829);
    if (!known) {
        NPU_LOG_ERR("This env is not support for qccs info query, main board %u card %d", mainboard_id, card);
        std::puts("This device dose not support querying qccs topo.");
        return;
    }
    const int firstPort = wide ? 1 : kFirstPort2829;
    std::printf("%-20s %-20s %-20s\n", "NPU_PORT", "QCCS_REMOTE_IBIS", "QCCS_REMOTE_IBIS_PORT");
    for (int p = firstPort; p <= kLastPort; ++p) {
        if (port != -1 && p != port) {
            continue;
        }
        PrintWiringRow(p, wide ? Peer2425(card, p) : kWiring2829[card][p - kFirstPort2829]);
    }
}

void print_npu_qccs_topo(const npu_cmd_context *ctx)
{
    unsigned int mainboard = 0;
    int ret = vcmi_get_mainboard_id(ctx->card_id, 0, &mainboard);
    if (ret != VCMI_OK) {
        NPU_LOG_ERR("Failed to query main board id of card. err is %d", ret);
        return;
    }
    print_npu_qccs_topo_total(mainboard, ctx->card_id, ctx->lane_id == 0 ? -1 : static_cast<int>(ctx->lane_id));
}

int chip_qccs_lane_info_show(const npu_cmd_context *ctx, const npu_qccs_records *records)
{
    const bool finch = npu_chip_is(NPU_CHIP_FINCH);
    int first = 0;
    if (!finch) {
        first = get_env_offset_info(ctx);
        if (first < 0) {
            return first;
        }
    }
    if (ctx->qccs_flag) {
        print_npu_qccs_topo(ctx);
    } else if (ctx->lane_id != 0) {
        SinglePortView(*records, static_cast<int>(ctx->lane_id), first);
    } else if (finch) {
        PrintCounters(records->stats, 0, 0, false);
    } else {
        AllPortsView(*records, first);
    }
    return NPU_OK;
}
