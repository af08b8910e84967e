// libzentra_devprof is the devprof_core archive linked whole; this file only
// gives the shared library a source of its own, as CMake wants one.
namespace analysis::vtvp {
extern "C" const char *ZentraDevprofBuild()
{
    return "zentra_devprof";
}
}  // namespace analysis::vtvp
