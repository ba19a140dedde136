#include "app/command_shell.h"
