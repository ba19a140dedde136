#include "codec/source_reader.h"
