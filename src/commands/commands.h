// The archive command handlers the command shell dispatches to. Each gets
// the whole argument vector (0 = program name, 1 = command word, 2 =
// archive path, 3... = names or options) and loads the settings itself at
// the point its command needs them.
#pragma once

#include "app/settings.h"

namespace tarnwick {

void addCommand(int argc, const char* const* argv, Settings& settings);
void infoCommand(int argc, const char* const* argv);
void killCommand(int argc, const char* const* argv, Settings& settings);
void extractCommand(int argc, const char* const* argv, Settings& settings);
void testCommand(int argc, const char* const* argv, Settings& settings);

}  // namespace tarnwick
