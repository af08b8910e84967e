/*
 * Hands the command line to KynOptions, whose result becomes the exit status.
 */
#include "kyn_options.h"

int main(int argc, char *argv[])
{
    return KynOptions(argc, argv);
}
