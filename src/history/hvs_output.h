// The history output "output.hvs": the entry buffer and the file's control.
#pragma once

// Writes what is buffered and closes the history file; nothing when the
// output is not open.
void closeHvsOutput();
