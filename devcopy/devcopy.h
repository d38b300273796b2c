// devcopy's main routine, callable from tests as from main.
#pragma once

int devcopy_main(int argc, char** argv);
