/*
 * Defines the zero-filled state record; the header only declares it.
 */
#include "gallery/gallery_state.h"

GalleryState galleryState{};
