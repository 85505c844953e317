// xfer: runs one file transfer on a serial line opened by its caller.
#include "xfer/frontend/run.h"

int main(int argc, char** argv) { return xfer::TransferRun(argc, argv); }
