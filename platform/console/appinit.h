// The worker's start-up checks, in place of the program's module handle and the class library's initialisation.
#pragma once

// True when the running program's own file can be found.
bool GetProgramModule();

// Ignores SIGPIPE and SIGXFSZ, as every program of ours does at its start: a
// reader that went away and a write past the process's file-size limit fail
// that write (EPIPE, EFBIG) instead of ending the program, so each layer
// reports them as its own error (the file-size limit as a full disk) and
// removes what it had half-written. False when a disposition cannot be set.
bool IgnoreWriteSignals();

// Prepares the process to serve as a console worker: standard input and
// output must be open, SIGPIPE and SIGXFSZ are ignored (IgnoreWriteSignals), blocks of a megabyte or more
// are mapped on their own so that freeing one returns it, and the user's private
// temporary folder must exist or be made, owned by the user with mode 0700
// and not a symbolic link. False when any of this fails; nothing in an
// unsafe temporary folder is touched. A refused folder is named on standard
// error with the reason.
bool InitializeApplication();
