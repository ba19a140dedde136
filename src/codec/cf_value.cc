#include "codec/cf_value.h"
