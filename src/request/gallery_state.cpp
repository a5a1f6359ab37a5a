/*
 * Defines the program's one galleryState object, initialized from empty braces.
 */
#include "request/gallery_state.h"

GalleryState galleryState{};
