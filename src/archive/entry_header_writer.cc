#include "archive/entry_header_writer.h"
