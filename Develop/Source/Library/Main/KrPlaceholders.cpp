// KrPlaceholders.cpp - stand-ins for the routines of subsystems that are not built yet.
//
// The lifecycle, the message pump and the sample call these; until a subsystem arrives,
// its entries here keep the library linking and starting. Each entry is removed when
// its module arrives: delete the whole block of your subsystem (or the entries you
// implement) in the same commit that adds your module.
//
// Rules for what stays here: public calls return -1; start, stop and service routines do
// nothing and return 0. Nothing here logs or pretends to have done work. The only
// exceptions are the stream-directory calls, which go straight to the system layer so
// that start-up can save and restore the working directory, and the screen configuration,
// which reports the documented defaults.
#include "Korin.h"
#include "KrLibraryHooks.h"

namespace Korin {

// ==== images (KrMemImg) =================================================================
int InitializeSoftImages() { return 0; }
int DeleteAllSoftImages() { return 0; }
int TerminateSoftImages() { return 0; }

}  // namespace Korin
