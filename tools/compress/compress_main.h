// The sqz4 program: its usage screens, settings and the dispatch of each source file to the
// compression procedure of its format.
// State: the settings of one run.
#pragma once

int sqz4_main(int argc, char** argv);
