// imgcheck: checks signed firmware images and CRL files (root only).
#include "tool.h"

int main(int argc, char **argv)
{
    return ImgcheckExitStatus(ImgcheckMain(argc, argv));
}
