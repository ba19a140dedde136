#include "codec/stream_decoder.h"
