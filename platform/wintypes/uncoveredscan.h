// The mark of a function that only walks bytes, which the fuzz builds leave out of coverage.
#pragma once

// Marks a function that only walks the bytes of a text (how long a run of
// plain text or of ASCII is, where a group or a tag ends, how many attributes
// a tag has) as one the fuzz targets' coverage leaves out. Which byte of a run
// is plain teaches a fuzzer nothing, while the comparison traced on every byte
// cost more than the rest of the conversion or load;
// the code that acts on what the scan finds stays covered. Kept out of line
// under coverage, since a copy inlined into covered code is covered again.
// Nothing changes in other builds.
#if defined(__has_feature)
#if __has_feature(coverage_sanitizer)
#define ZQ_UNCOVERED_BYTE_SCAN __attribute__((noinline, no_sanitize("coverage")))
#endif
#endif
#ifndef ZQ_UNCOVERED_BYTE_SCAN
#define ZQ_UNCOVERED_BYTE_SCAN
#endif
