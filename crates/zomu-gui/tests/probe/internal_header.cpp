// Must not compile in the desktop program's targets: the codec's internal headers are not theirs to reach.
#include "encode.h"
