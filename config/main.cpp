// Tarsk, the configuration program: its pages in the browser on 127.0.0.1,
// or one command-line switch that installs, removes, starts, stops or
// restarts the services.
#include "config/shell/tarsk_main.h"

int main(int argc, char** argv) { return TarskMain(argc, argv); }
