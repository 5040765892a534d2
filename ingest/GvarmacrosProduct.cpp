// The product of one post-ingest macro from its re-scan. The macro thread
// renames the level 0 file whatever happens here.
#include "ingest/Gvarmacros.h"

void CGvarmacros::MakeProduct() {}
