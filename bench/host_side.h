// What a host does around fltLoad and fltSave, reduced to the work every host must do: copy a
// delivered row into its bitmap, hand out a row that is already in the saved layout. Also the
// baselines: the same file bytes moved through the same kernel without any decoding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cases.h"

namespace xwdbench {

struct LoadResult {
    int32_t status = 0;
    int32_t rows = 0;
};

// fltLoad of the case's file into `bitmap` (height x outStride bytes); the palette that the
// load leaves in the HostBitmap is freed. With a null bitmap the rows are dropped.
LoadResult loadIntoBitmap(const LoadCase& c, uint8_t* bitmap);

// The baseline of a load: krnOpen, one krnRead of a file line per line into one buffer, each
// line copied into the bitmap, krnClose. False when a read comes up short.
bool baselineLoad(const LoadCase& c, uint8_t* bitmap);

// The floor of a load whose delivered rows differ from the file's lines: the same reads as
// baselineLoad, and every delivered row written once into the bitmap (outStride bytes, taken
// from the line just read: repeated where the row is longer, the last plane's line for XY
// layouts). A read of the file's bytes plus a write of the delivered bytes, no decoding.
bool floorLoad(const LoadCase& c, uint8_t* bitmap);

// fltInfo on the case's file.
int32_t infoOf(const LoadCase& c, int32_t* width, int32_t* height, int32_t* bits);

// fltSave of the prepared rows; returns the module's status.
int32_t saveRows(const SaveCase& c);

// The baseline of a save: krnOpen, the header and colour map in one krnWrite, then each row
// copied into one buffer and written with one krnWrite, krnClose.
bool baselineSave(const SaveCase& c);

// Checks a loaded case against the rows it must deliver; empty when they match.
std::string verifyLoad(const LoadCase& c, std::vector<uint8_t>& bitmap);
// Checks the file of a save against the prepared rows; empty when it matches.
std::string verifySave(const SaveCase& c);

}  // namespace xwdbench
