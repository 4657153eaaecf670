#pragma once
// ISP_NO_COVERAGE keeps a function out of a fuzzer's coverage instrumentation (clang only). For
// the byte and block loops of the ciphers: they hold no decision that could guide a fuzzer, and
// their compare callbacks would otherwise take most of its time. The sanitizers still check them.
#if defined(__clang__)
#define ISP_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define ISP_NO_COVERAGE
#endif
