// Card library queries npuctl calls that the library does not offer yet.
// Each answers as the library will on a board without the feature ("not
// supported"), so the tool's rules around them already run; when the
// library gains the call, its body becomes a forward and then the callers
// call the library directly.
#ifndef NPU_LIBRARY_GAPS_H
#define NPU_LIBRARY_GAPS_H

// Main board id of a card (boards with interconnect switch chips: 24, 25,
// 28, 29). Library code; -8255 for now.
int npu_lib_get_mainboard_id(int card, int device, int *mainboard_id);

// The library's board id normalisation of SoC boards that run the tool on
// the chip itself (vcmi_normalize_board_id).
int npu_lib_normalize_board_id(int board_id);

#endif
