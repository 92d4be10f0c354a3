# Sanitizer settings for the tests of the sanitized build; sourced by
# scripts/test-sanitized.sh. The engine and ffmpeg children inherit them.
sanitizer_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# A finding fails the test that met it, with the stack of each report.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1:check_initialization_order=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$sanitizer_dir/leaks.supp:print_suppressions=0
