/*
 * Sizes a finished image's row tables at construction.
 */
#include "ingest/FilesNode.h"

// Both vectors start with 21000 entries, so copying a node copies them all.
FILESNODE::FILESNODE() : rowRecords(kGvarMaxDisplayRows), drawnRows(kGvarMaxDisplayRows, 0) {}
