// Asks the operator's yes/no question once and exits with the answer's
// code, so tests drive the prompt through a real standard input.
#include <cstdlib>

#include "npu_common.h"

int main()
{
    std::exit(npu_confirm_prompt());
}
