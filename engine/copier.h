#pragma once
// The "Copier (W)" worker: takes the queued files as they fall due (quiet for
// the settle time) in batches copied on the copy threads, each batch taking
// in the files that fall due while it copies (a burst's files together);
// saves the version records once they are quiet, and keeps what is left in
// "CopyQueue.dat" when the program stops.

// The thread body. A second Copier started while one runs returns at once.
void copierThread();
