// Vantrel's entry point.
#include "base/messages/genout.h"
#include "base/startup/indgeninit.h"

int main(int argc, char** argv) {
  gen_init(argc > 0 ? argv[0] : nullptr, 0, 0);
  gen_error("the demux core is not built yet: neither service mode nor replay can run");
  gen_exit(1);
}
