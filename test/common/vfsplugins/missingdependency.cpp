// A library that the loader test deliberately leaves where no plug-in finds it.
__attribute__((visibility("default"))) int parvellTestMissingDependency()
{
    return 1;
}
