// The source of the tests' precompiled-header target (tests/CMakeLists.txt),
// which compiles nothing else.
