// A probe of the include check that it must refuse: a header beside a source that climbs out.
#pragma once

#include "../x.h"
