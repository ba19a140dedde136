#include "commands/commands.h"

namespace tarnwick {

void addCommand(int, const char* const*, Settings&) {}
void infoCommand(int, const char* const*) {}
void killCommand(int, const char* const*, Settings&) {}
void extractCommand(int, const char* const*, Settings&) {}
void testCommand(int, const char* const*, Settings&) {}

}  // namespace tarnwick
