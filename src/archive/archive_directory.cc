#include "archive/archive_directory.h"
