// The devcopy executable.
#include "devcopy.h"

int main(int argc, char** argv)
{
    return devcopy_main(argc, argv);
}
