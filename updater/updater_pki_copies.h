// The old copies of the PKI library that four packages carried, removed once
// the vault is re-keyed (they cannot open it any more). A root-only mark
// made before the re-keyed vault is renamed into place outlives a stop
// between that rename and the removal, so that the next run finishes the
// removal even though it finds the vault current.
#pragma once

// Makes the mark, synced: false (logged) when it cannot be made.
bool MarkOldPkiCopies();
// Whether a run of ours left the removal to finish.
bool OldPkiCopiesMarked();
// Takes the mark away (a re-key that did not happen); best effort.
void UnmarkOldPkiCopies();
// Removes the copies "target/lib/libcorvpki.so" and ".so.6" of each package,
// reaching each directory one name at a time without following a link that
// another account owns or could change (such a path is left, logged), and
// then the mark. Missing copies are no fault.
void RemoveOldPkiCopies();
