// A probe of the include check that it must refuse: an include named from the root.
#include "/usr/include/stdio.h"
