// Vantrel's entry point.
#include "demux/program/vantrel.h"

int main(int argc, char** argv) { return vantrelMain(argc, argv); }
