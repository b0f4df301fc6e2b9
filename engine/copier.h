#pragma once
// The "Copier (W)" worker: takes the queued files that have been quiet for
// the settle time (a burst's files together) as one batch, copies it on the
// copy threads, saves the
// version records once they are quiet, and keeps what is left in
// "CopyQueue.dat" when the program stops.

// The thread body. A second Copier started while one runs returns at once.
void copierThread();
