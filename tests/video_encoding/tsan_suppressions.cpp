// libx265 and SVT-AV1 hand work to their own worker threads through synchronisation
// that ThreadSanitizer cannot see (the system libraries are not built with it), so it
// reports races inside them. Reports that involve our code are still shown.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libx265.so\n"
           "race:libSvtAv1Enc.so\n";
}
