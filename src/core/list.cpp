// The list is a template; everything lives in list.h. This file keeps the
// module's file pair whole.
#include "core/list.h"
