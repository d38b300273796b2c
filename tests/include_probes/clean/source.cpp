// A probe of the include check that it must accept: includes by the layer's folders only.
#include "beside.h"
#include "paths.h"

#include <cstdio>
// #include "../x.h" in a comment is no include.
