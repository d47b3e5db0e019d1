// The worker's start-up checks, in place of the program's module handle and the class library's initialisation.
#pragma once

// True when the running program's own file can be found.
bool GetProgramModule();

// Prepares the process to serve as a console worker: standard input and
// output must be open, SIGPIPE is ignored (a reader that goes away makes
// writes fail instead of ending the process), blocks of a megabyte or more
// are mapped on their own so that freeing one returns it, and the user's private
// temporary folder must exist or be made, owned by the user with mode 0700
// and not a symbolic link. False when any of this fails; nothing in an
// unsafe temporary folder is touched. A refused folder is named on standard
// error with the reason.
bool InitializeApplication();
