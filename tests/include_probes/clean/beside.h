// A probe of the include check: a header beside its source, with an include it must accept.
#pragma once

#include "report.h"
