// The configuration program's main routine: the UI port opened (the browser
// UI's socket, or the console for a switch), the start steps, a switch
// carried out, or the sheet run in the browser with the restart-trigger
// watch beside it, the last questions, and the end. config/main.cpp calls it.
#pragma once

int TarskMain(int argc, char** argv);
