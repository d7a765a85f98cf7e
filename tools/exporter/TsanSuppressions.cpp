// Built into the exporter only under ThreadSanitizer. Debian's civetweb formats the
// Date header with gmtime(), whose one static buffer its worker threads share; the
// header is the only thing it can spoil, and Prometheus does not read it.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libcivetweb.so\n";
}
