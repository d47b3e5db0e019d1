// The mark of a name a deliverable shared object exports (its version script then lists it too).
#pragma once

// Deliverables are compiled with hidden visibility; only names so marked can
// leave the object, and only those its version script also lists do.
#define ZQ_EXPORT __attribute__((visibility("default")))
