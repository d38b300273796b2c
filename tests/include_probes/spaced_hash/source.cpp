// A probe of the include check that it must refuse: a climbing include with a blank after the
// hash, which the preprocessor takes as it takes "#include" (clang-format would close it up).
#include "paths.h"

// clang-format off
# include "../x.h"
// clang-format on
