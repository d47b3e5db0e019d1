// The worker's start-up checks, in place of the program's module handle and the class library's initialisation.
#include "platform/console/appinit.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "platform/file/filesystem.h"
#include "platform/notifier/application.h"

bool GetProgramModule() { return !GetProgramFilePath().empty(); }

bool InitializeApplication() {
  // A closed standard stream would hand its number to the next file we open,
  // and answers meant for the add-in would land in that file.
  if (fcntl(STDIN_FILENO, F_GETFD) < 0 || fcntl(STDOUT_FILENO, F_GETFD) < 0)
    return false;
  if (signal(SIGPIPE, SIG_IGN) == SIG_ERR)
    return false;
  std::string folder;
  return ZqFile::GetPrivateTempFolder(folder);
}
