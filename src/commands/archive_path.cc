// The check every archive command makes of its archive path first.
#include "commands/commands.h"
#include "common/messages.h"
#include "platform/file_handle.h"

namespace tarnwick {

bool refusesArchivePath(const char* typed, const std::string& path) {
  if (!namesSpecialFile(path)) return false;
  (void)printFatalAbout(typed, messages::kArchiveNotRegular);
  return true;
}

}  // namespace tarnwick
