#include "codec/bit_vector.h"
