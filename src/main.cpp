// The PΞLRØ launcher. It takes no meaning from its command line.
#include "src/lib/launcher.h"

int main() { pelro::run_launcher(); }
