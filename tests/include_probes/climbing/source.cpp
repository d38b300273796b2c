// A probe of the include check that it must refuse: an include that climbs out of the folder.
#include "../x.h"
