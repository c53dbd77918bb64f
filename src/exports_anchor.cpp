// The shared library's own translation unit. Every export lives in
// db_utils_core, which is linked in whole; this file only gives the linker a
// source for the target.
