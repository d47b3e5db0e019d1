// A template whose scan is long work for the worker, for tests and benchmarks of the session end.
#pragma once

#include <string>

namespace WorkerProcessTesting {

// An Office 2007 template of four searched parts, each a deflated 31 MiB of
// merge fields (millions of them), made a megabyte at a time: scanning it
// takes the worker far longer than a signal takes to come, while the
// template, and the process that makes it, stay small.
std::string DenseFieldsPackage();

}  // namespace WorkerProcessTesting
