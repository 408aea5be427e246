#pragma once

#include "level_format.h"

// Proposes the output name: switches a ".lev" extension to ".leb" when the buffer now holds
// the Internal layout, and ".leb" to ".lev" when it holds the External one, in place and in
// the case the letter had. Returns the save dialog's filter index: 3 (Internal), 2 (External),
// or 0 for a name of four characters or fewer, which is left as it is.
int SuggestOutputName(char* bareName, LevelLayout layoutNowHeld);
