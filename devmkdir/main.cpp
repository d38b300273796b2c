// The devmkdir executable.
#include "devmkdir.h"

int main(int argc, char** argv)
{
    return devmkdir_main(argc, argv);
}
