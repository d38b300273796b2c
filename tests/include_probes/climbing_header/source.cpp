// A probe of the include check: a source it must accept, beside a header it must refuse.
#include "paths.h"
