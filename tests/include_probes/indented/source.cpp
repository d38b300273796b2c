// A probe of the include check that it must refuse: a climbing include indented, as one in a
// conditional block may be (clang-format would take the indent away).
#include "paths.h"

#ifdef __cplusplus
// clang-format off
    #include "../x.h"
// clang-format on
#endif
