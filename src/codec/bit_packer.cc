#include "codec/bit_packer.h"
