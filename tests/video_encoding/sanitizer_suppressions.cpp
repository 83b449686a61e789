// libx265 and SVT-AV1 hand work to their own worker threads through synchronisation
// that ThreadSanitizer cannot see (the system libraries are not built with it), so it
// reports races inside them. Reports that involve our code are still shown.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libx265.so\n"
           "race:libSvtAv1Enc.so\n";
}

// libx265 3.5 keeps a few buffers of its frame filters when the encoder is closed.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libx265.so\n";
}
