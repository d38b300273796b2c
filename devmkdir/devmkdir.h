// devmkdir's main routine, callable from tests as from main.
#pragma once

int devmkdir_main(int argc, char** argv);
