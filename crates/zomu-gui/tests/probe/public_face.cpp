// Compiles in the desktop program's targets: the codec's chief header is their whole view of it.
#include "zomu_core.h"

int probe() {
    return static_cast<int>(zomu_core::encode(zomu_core::Bytes{}).size());
}
