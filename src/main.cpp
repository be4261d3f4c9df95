// Vantrel's entry point.
#include "demux/vantrel.h"

int main(int argc, char** argv) { return vantrelMain(argc, argv); }
